// zekrun's output files.
#include "outputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/bytes.h"
#include "png_write.h"
#include "services/frame.h"

namespace zek::run {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void AppendBank(std::string& out, const char* name, const uint32_t (&bank)[16]) {
  out += '"';
  out += name;
  out += "\": [";
  for (int i = 0; i < 16; ++i) {
    if (i) out += ", ";
    out += std::to_string(bank[i]);
  }
  out += "], ";
}

std::string WriteBytes(const std::string& path, const void* data, size_t size) {
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) return std::strerror(errno);
  if (size && std::fwrite(data, 1, size, f.get()) != size) return std::strerror(errno);
  if (std::fclose(f.release()) != 0) return std::strerror(errno);
  return {};
}

}  // namespace

std::string StateJson(const MachineState& m, const DisplayState& d) {
  constexpr auto kRelaxed = std::memory_order_relaxed;
  std::string out = "{";
  AppendBank(out, "R", m.R);
  AppendBank(out, "S", m.S);
  AppendBank(out, "X", m.X);
  out += "\"limit\": " + std::to_string(m.limit) + ", \"display\": {";
  out += "\"mode\": " + std::to_string(d.mode.load(kRelaxed));
  out += ", \"width\": " + std::to_string(d.frameWidth.load(kRelaxed));
  out += ", \"height\": " + std::to_string(d.frameHeight.load(kRelaxed));
  out += ", \"bits\": " + std::to_string(HeaderBitCount(d));
  out += ", \"frame\": ";
  out += d.hasFrame.load(kRelaxed) ? std::to_string(d.frame.load(kRelaxed)) : "null";
  out += "}}\n";
  return out;
}

std::string WriteState(const std::string& path, const MachineState& m, const DisplayState& d) {
  const std::string json = StateJson(m, d);
  return WriteBytes(path, json.data(), json.size());
}

std::string WriteMemory(const std::string& path, const MachineState& m) {
  if (!m.memory) return "no machine memory";
  return WriteBytes(path, m.memory, size_t{m.limit} + kGuardBytes);
}

std::string WriteScreenshot(const std::string& path, const MachineState& m, const DisplayState& d) {
  const int width = d.frameWidth.load(std::memory_order_relaxed);
  const int height = d.frameHeight.load(std::memory_order_relaxed);
  if (width <= 0 || height <= 0) return "the frame is empty";
  const size_t pixels = size_t(width) * size_t(height);
  std::vector<uint32_t> argb(pixels);
  ConvertFrame(m, d, argb.data(), size_t(width) * 4, width, height);
  std::vector<uint8_t> rgb(pixels * 3);
  for (size_t i = 0; i < pixels; ++i) {
    rgb[3 * i] = static_cast<uint8_t>(argb[i] >> 16);
    rgb[3 * i + 1] = static_cast<uint8_t>(argb[i] >> 8);
    rgb[3 * i + 2] = static_cast<uint8_t>(argb[i]);
  }
  return WritePng(path, width, height, rgb.data());
}

}  // namespace zek::run
