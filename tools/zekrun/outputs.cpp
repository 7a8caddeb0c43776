// zekrun's output files.
#include "outputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/bytes.h"
#include "services/screenshot.h"

namespace zek::run {

namespace {

void RemoveCreated(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
}

using Json = nlohmann::ordered_json;

// One line with ", " and ": " between the parts, as the state file has always been written.
void Print(const Json& j, std::string& out) {
  if (j.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : j.items()) {
      if (!first) out += ", ";
      first = false;
      // Dumping the key as a JSON string quotes and escapes it; ordered_json yields the keys in
      // the order they were first assigned.
      out += Json(key).dump() + ": ";
      Print(value, out);
    }
    out += '}';
  } else if (j.is_array()) {
    out += '[';
    for (size_t i = 0; i < j.size(); ++i) {
      if (i) out += ", ";
      Print(j[i], out);
    }
    out += ']';
  } else {
    out += j.dump();
  }
}

Json Bank(const uint32_t (&bank)[16]) {
  return Json(std::vector<uint32_t>(bank, bank + 16));
}

bool SameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const bool same = fs::equivalent(a, b, ec);
  if (!ec) return same;
  // One of them does not exist (yet): compare where they would be.
  const fs::path na = fs::weakly_canonical(fs::absolute(a, ec), ec);
  const fs::path nb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  // For files not yet made, out/../a.json and a.json give the same path here and so clash.
  return na.lexically_normal() == nb.lexically_normal();
}

std::string WriteBytes(const std::string& path, const void* data, size_t size) {
  Output out = OpenOutput(path);
  if (!out.file) return out.error;
  if (size && std::fwrite(data, 1, size, out.file) != size) {
    // Keep the write's reason: CloseOutput would only see the stream's error flag.
    const int error = errno;
    std::fclose(out.file);
    out.file = nullptr;
    if (out.created) RemoveCreated(path);
    return std::strerror(error ? error : EIO);
  }
  return CloseOutput(path, out);
}

}  // namespace

Output OpenOutput(const std::string& path) {
  Output out;
  std::error_code ec;
  const bool existed = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
#ifdef _WIN32
  out.file = std::fopen(path.c_str(), "wb");
  if (!out.file) out.error = std::strerror(errno);
#else
  // Without O_NONBLOCK, opening a FIFO waits for a reader, past any time limit or signal.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    out.error = errno == ENXIO ? "a FIFO without a reader" : std::strerror(errno);
    return out;
  }
  // Writes wait as usual once the file is open.
  const int flags = ::fcntl(fd, F_GETFL);
  struct stat st {};
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0 || ::fstat(fd, &st) != 0) {
    out.error = std::strerror(errno);
    ::close(fd);
    return out;
  }
  out.created = !existed && S_ISREG(st.st_mode);
  out.file = ::fdopen(fd, "wb");
  if (!out.file) {
    out.error = std::strerror(errno);
    ::close(fd);
    if (out.created) RemoveCreated(path);
    return out;
  }
#endif
  if (!out.file) return out;
  out.created = out.created || (!existed && std::filesystem::is_regular_file(path, ec));
  return out;
}

std::string CloseOutput(const std::string& path, Output& out) {
  std::FILE* f = out.file;
  out.file = nullptr;
  if (!f) return out.error;
  // The stream's error flag has lost the failing write's errno; flushing here keeps the reason
  // of the last write, the close that of its own.
  errno = 0;
  const bool failed = std::ferror(f) != 0;
  const bool flushed = !failed && std::fflush(f) == 0;
  const int flushError = errno;
  errno = 0;
  const bool closed = std::fclose(f) == 0;
  const int closeError = errno;
  if (flushed && closed) return {};
  if (out.created) RemoveCreated(path);
  if (failed) return out.error.empty() ? std::strerror(EIO) : out.error;
  return std::strerror(!flushed ? (flushError ? flushError : EIO)
                                : (closeError ? closeError : EIO));
}

// Checks each pair once and blames the later path. The image must be the first entry: with IMAGE
// a.bin and --state a.bin the answer is "--state 'a.bin' would overwrite the image".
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

std::string StateJson(const MachineState& m, const DisplayState& d, const RunReport& r) {
  constexpr auto kRelaxed = std::memory_order_relaxed;
  const bool fault = r.exit.kind == ExitKind::Fault;
  Json j;
  j["R"] = Bank(m.R);
  j["S"] = Bank(m.S);
  j["X"] = Bank(m.X);
  j["limit"] = m.limit;
  Json exit;
  exit["kind"] = r.kind;
  exit["code"] = r.exit.code;
  exit["pc"] = r.exit.pc;
  // Keys that do not apply are null rather than left out, so the set of keys is the same for every
  // exit.
  exit["at"] = fault ? Json(r.exit.at) : Json(nullptr);
  exit["address"] = fault ? Json(r.exit.address) : Json(nullptr);
  exit["access"] = fault ? Json(r.access) : Json(nullptr);
  exit["limit"] = fault ? Json(r.limit) : Json(nullptr);
  exit["signal"] = r.signal ? Json(SignalName(r.signal)) : Json(nullptr);
  exit["steps"] = r.steps ? Json(*r.steps) : Json(nullptr);
  j["exit"] = exit;
  Json display;
  display["mode"] = d.mode.load(kRelaxed);
  display["width"] = d.frameWidth.load(kRelaxed);
  display["height"] = d.frameHeight.load(kRelaxed);
  display["bits"] = HeaderBitCount(d);
  display["frame"] = d.hasFrame.load(kRelaxed) ? Json(d.frame.load(kRelaxed)) : Json(nullptr);
  j["display"] = display;
  std::string out;
  Print(j, out);
  return out + "\n";
}

std::string WriteState(const std::string& path, const MachineState& m, const DisplayState& d,
                       const RunReport& report) {
  const std::string json = StateJson(m, d, report);
  return WriteBytes(path, json.data(), json.size());
}

std::string WriteText(const std::string& path, const std::string& text) {
  return WriteBytes(path, text.data(), text.size());
}

std::string WriteMemory(const std::string& path, const MachineState& m) {
  if (!m.memory) return "no machine memory";
  // limit is widened before the addition, so with a 64-bit size_t a limit near 2^32 does not wrap
  // to a short dump.
  return WriteBytes(path, m.memory, size_t{m.limit} + kGuardBytes);
}

std::string WriteScreenshot(const std::string& path, const MachineState& m, const DisplayState& d) {
  std::vector<uint8_t> png;
  const std::string why = FramePng(m, d, png);
  // Returning before the file is opened leaves an existing one untouched when there is no picture
  // to write.
  if (!why.empty()) return why;
  return WriteBytes(path, png.data(), png.size());
}

}  // namespace zek::run
