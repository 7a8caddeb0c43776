// zekrun's output files and its load diagnostics.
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

// A device or a pipe named as the output stays; only a regular file is removed.
void RemovePartial(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
}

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

bool SameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const bool same = fs::equivalent(a, b, ec);
  if (!ec) return same;
  // One of them does not exist (yet): compare where they would be.
  const fs::path na = fs::weakly_canonical(fs::absolute(a, ec), ec);
  const fs::path nb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  return na.lexically_normal() == nb.lexically_normal();
}

std::string WriteBytes(const std::string& path, const void* data, size_t size) {
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) return std::strerror(errno);
  bool ok = !size || std::fwrite(data, 1, size, f.get()) == size;
  int error = errno;
  if (std::fclose(f.release()) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok) return {};
  RemovePartial(path);
  return std::strerror(error);
}

}  // namespace

std::string OutputClash(const std::vector<NamedPath>& paths) {
  for (size_t i = 0; i < paths.size(); ++i) {
    for (size_t j = i + 1; j < paths.size(); ++j) {
      if (paths[i].path.empty() || paths[j].path.empty()) continue;
      if (!SameFile(paths[i].path, paths[j].path)) continue;
      const std::string which = std::string(paths[j].what) + " '" + paths[j].path + "'";
      if (i == 0) return which + " would overwrite the image";
      return which + " names the same file as " + paths[i].what;
    }
  }
  return {};
}

std::string StateJson(const MachineState& m, const DisplayState& d, const RunExit& exit) {
  constexpr auto kRelaxed = std::memory_order_relaxed;
  std::string out = "{";
  AppendBank(out, "R", m.R);
  AppendBank(out, "S", m.S);
  AppendBank(out, "X", m.X);
  out += "\"limit\": " + std::to_string(m.limit);
  const bool fault = exit.kind == ExitKind::Fault;
  out += ", \"exit\": {\"kind\": \"";
  out += ExitKindName(exit.kind);
  out += "\", \"code\": " + std::to_string(exit.code);
  out += ", \"pc\": " + std::to_string(exit.pc);
  out += ", \"at\": " + (fault ? std::to_string(exit.at) : "null");
  out += ", \"address\": " + (fault ? std::to_string(exit.address) : "null");
  out += "}, \"display\": {";
  out += "\"mode\": " + std::to_string(d.mode.load(kRelaxed));
  out += ", \"width\": " + std::to_string(d.frameWidth.load(kRelaxed));
  out += ", \"height\": " + std::to_string(d.frameHeight.load(kRelaxed));
  out += ", \"bits\": " + std::to_string(HeaderBitCount(d));
  out += ", \"frame\": ";
  out += d.hasFrame.load(kRelaxed) ? std::to_string(d.frame.load(kRelaxed)) : "null";
  out += "}}\n";
  return out;
}

std::string WriteState(const std::string& path, const MachineState& m, const DisplayState& d,
                       const RunExit& exit) {
  const std::string json = StateJson(m, d, exit);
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
  std::vector<uint8_t> png;
  const std::string why = EncodePng(width, height, rgb.data(), png);
  if (!why.empty()) return why;
  return WriteBytes(path, png.data(), png.size());
}

std::string LoadFailureReason(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::strerror(EISDIR);
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::strerror(errno);
  uint8_t header[32] = {};
  const size_t got = std::fread(header, 1, sizeof header, f.get());
  if (got < 4) return "not an image (shorter than its 4-byte magic)";
  if (header[0] != 'Z' || header[2] != 'E' || header[3] != 'K') return "not an image (bad magic)";
  const uint32_t body = Load32(header + 4), minimum = Load32(header + 12);
  const uint32_t size = body > minimum ? body : minimum;
  if (size > kMaxMemorySize) return "memory size too large";
  const uint32_t limit = (size + 43) & ~3u;
  if (Load32(header + 16) > limit) return "initial PC beyond the memory limit";
  return "load failed";
}

}  // namespace zek::run
