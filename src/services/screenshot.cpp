// Screenshots: the frame converted as for painting, encoded as an RGB PNG, written to a new file.
#include "services/screenshot.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "services/frame.h"
#include "services/png_write.h"

namespace zek {

namespace {

// Tries this many names before giving up; only a directory full of screenshots of one second
// gets there.
constexpr int kMaxSuffix = 999;

#ifdef _WIN32
// _O_EXCL makes the open fail with EEXIST when the name is taken, so the check and the creation
// are one step. _O_BINARY stops the C runtime from expanding each 0x0A byte to CR LF, which would
// corrupt the PNG.
int CreateNew(const std::string& path) {
  return ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
long WriteSome(int fd, const uint8_t* data, size_t size) {
  // The count is an unsigned int and the result an int, so one call is capped at 1 GiB; WriteAll
  // loops for the rest.
  return ::_write(fd, data, static_cast<unsigned>(size > 1u << 30 ? 1u << 30 : size));
}
int CloseFile(int fd) {
  return ::_close(fd);
}
#else
int CreateNew(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
long WriteSome(int fd, const uint8_t* data, size_t size) {
  return static_cast<long>(::write(fd, data, size));
}
int CloseFile(int fd) {
  return ::close(fd);
}
#endif

// Writes all of `bytes`; false with errno set on the first failure.
bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const long n = WriteSome(fd, bytes.data() + done, bytes.size() - done);
    // Interrupted before a byte was written: try again from the same offset.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A result of 0 sets no errno, yet the caller builds its message from it.
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string FramePng(const MachineState& m, const DisplayState& d, std::vector<uint8_t>& png) {
  // The size is read once, so the buffers, the conversion and the encoder agree on it even if it
  // changes meanwhile.
  const int width = d.frameWidth.load(std::memory_order_relaxed);
  const int height = d.frameHeight.load(std::memory_order_relaxed);
  if (width <= 0 || height <= 0) return "the frame is empty";
  const size_t pixels = size_t(width) * size_t(height);
  std::vector<uint32_t> argb(pixels);
  ConvertFrame(m, d, argb.data(), size_t(width) * 4, width, height);
  std::vector<uint8_t> rgb(pixels * 3);
  for (size_t i = 0; i < pixels; ++i) {
    // The top byte is dropped: 0xFF102030 becomes 0x10, 0x20, 0x30.
    rgb[3 * i] = static_cast<uint8_t>(argb[i] >> 16);
    rgb[3 * i + 1] = static_cast<uint8_t>(argb[i] >> 8);
    rgb[3 * i + 2] = static_cast<uint8_t>(argb[i]);
  }
  return EncodePng(width, height, rgb.data(), png);
}

std::string ScreenshotStem(const std::tm& local) {
  char stem[64];
  // tm_year counts from 1900 and tm_mon from 0, so 130 and 0 give "203001".
  std::snprintf(stem, sizeof stem, "zekora-%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return stem;
}

std::string WriteNewFile(const std::string& directory, const std::string& stem,
                         const std::vector<uint8_t>& bytes, std::string& path) {
  const std::filesystem::path folder(directory);
  for (int suffix = 0; suffix <= kMaxSuffix; ++suffix) {
    const std::string leaf = suffix ? stem + "-" + std::to_string(suffix) + ".png" : stem + ".png";
    const std::string name = (folder / leaf).string();
    const int fd = CreateNew(name);
    if (fd < 0) {
      // Only a taken name leads to the next suffix; another error, such as a missing directory,
      // ends the search.
      if (errno == EEXIST) continue;
      return "cannot create " + name + ": " + std::strerror(errno);
    }
    bool ok = WriteAll(fd, bytes);
    // Saved now, because closing and removing the file can overwrite errno.
    int error = errno;
    // Closing can report a delayed write error; it counts only when the writes succeeded, so the
    // first error is the one reported.
    if (CloseFile(fd) != 0 && ok) {
      ok = false;
      error = errno;
    }
    if (!ok) {
      // Removed only after closing, since Windows does not delete a file the C runtime still holds
      // open.
      std::remove(name.c_str());
      return "cannot write " + name + ": " + std::strerror(error);
    }
    path = name;
    return {};
  }
  return "cannot create " + (folder / (stem + ".png")).string() + ": every name up to -" +
         std::to_string(kMaxSuffix) + " is taken";
}

std::string SaveScreenshot(const MachineState& m, const DisplayState& d, std::string& path) {
  std::vector<uint8_t> png;
  if (std::string why = FramePng(m, d, png); !why.empty()) return why;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  // The full path, so that the user finds the file whatever the current directory was.
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  // Without a current directory the name stays relative, and the file can still be created.
  return WriteNewFile(ec ? std::string() : here.string(), ScreenshotStem(local), png, path);
}

}  // namespace zek
