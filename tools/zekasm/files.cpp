/*
 * Guards and carries out the file work around an assembly. The checks (OutputIsWritable,
 * SymbolsAreWritable, IsSource, SamePath) change nothing on disk and are meant to run before the
 * calls that do. WriteImage puts the new bytes in a temporary file and renames it, so the target
 * changes in one step. The two RemoveStale functions look at a file's first bytes before they
 * delete it, so a file of another kind is left alone.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "symbols/symbols.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zek::zekasm {

namespace {

namespace fs = std::filesystem;

std::string Reason(int error) {
  return std::error_code(error, std::generic_category()).message();
}

fs::path ExecutablePath() {
#ifdef _WIN32
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // GetModuleFileNameW returns the buffer size when the path was cut, so only a smaller result
    // is complete; otherwise the buffer doubles and the call is repeated.
    if (n < buf.size()) return fs::path(buf.substr(0, n));
    buf.resize(buf.size() * 2);
  }
#else
  std::error_code ec;
  // Where this link cannot be read the path stays empty, and DefaultIncludeDirs then offers no
  // directories.
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
#endif
}

// The file a path names once symbolic links are followed; the path itself when it does not
// exist yet.
fs::path Resolved(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::canonical(path, ec);
  return ec ? fs::path(path) : p;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes, std::string& error) {
  size_t done = 0;
  while (done < bytes.size()) {
    // Pieces of at most 1 MiB keep the count within what _write takes as unsigned: 2.5 MiB goes
    // out as 1, 1 and 0.5 MiB when no write is short.
    const size_t chunk = std::min<size_t>(bytes.size() - done, size_t{1} << 20);
#ifdef _WIN32
    const int n = ::_write(fd, bytes.data() + done, static_cast<unsigned>(chunk));
#else
    const ssize_t n = ::write(fd, bytes.data() + done, chunk);
#endif
    // An interrupted call wrote nothing; `done` is unchanged, so the same piece is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so it is reported as a full disk rather than with a
      // leftover code.
      error = Reason(n < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::vector<std::string> DefaultIncludeDirs() {
  std::vector<std::string> dirs;
  const fs::path exe = ExecutablePath();
  if (exe.empty()) return dirs;
  const fs::path dir = exe.parent_path();
  // For /opt/z/bin/zekasm this gives /opt/z/share/zekora/include. The ".." is removed in the text
  // alone; whether the folder exists is not checked.
  dirs.push_back((dir / ".." / "share" / "zekora" / "include").lexically_normal().string());
  dirs.push_back((dir / "include").string());
#if defined(ZEK_BUILD_DIR) && defined(ZEK_SOURCE_INCLUDE_DIR)
  // Only a zekasm that runs from the build tree reads the sources' folder: an installed copy
  // must not depend on where it was built.
  std::error_code ec;
  const fs::path build = fs::canonical(ZEK_BUILD_DIR, ec);
  if (!ec) {
    // With the build folder /w/build, /w/build/tools gives "tools" and counts as inside, while
    // /usr/bin gives "../../usr/bin" and does not. An empty result means the paths have no common
    // root.
    const fs::path rel = Resolved(dir.string()).lexically_relative(build);
    if (!rel.empty() && *rel.begin() != "..") dirs.emplace_back(ZEK_SOURCE_INCLUDE_DIR);
  }
#endif
  return dirs;
}

bool OutputIsWritable(const std::string& output, std::string& error) {
  std::error_code ec;
  const fs::file_status s = fs::status(output, ec);
  // A path whose status cannot be read also passes here; the attempt to write it then reports the
  // reason.
  if (!fs::exists(s) || fs::is_regular_file(s)) return true;
  error = "cannot write '" + output +
          "': " + (fs::is_directory(s) ? Reason(EISDIR) : std::string("not a regular file"));
  return false;
}

bool IsSource(const std::string& output, const std::vector<std::string>& sources) {
  for (const std::string& source : sources) {
    std::error_code ec;
    // An output that does not exist yet sets `ec` and so is no source.
    if (fs::equivalent(output, source, ec) && !ec) return true;
  }
  return false;
}

namespace {

// The first bytes of a regular file, or nullopt when `path` is no regular file.
std::optional<std::string> Head(const fs::path& path, size_t bytes) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::FILE* f = std::fopen(path.string().c_str(), "rb");
  if (!f) return std::nullopt;
  std::string head(bytes, '\0');
  // A file shorter than `bytes` gives a shorter string, not an error.
  head.resize(std::fread(head.data(), 1, bytes, f));
  std::fclose(f);
  return head;
}

}  // namespace

bool SymbolsAreWritable(const std::string& path, std::string& error) {
  std::error_code ec;
  const fs::file_status s = fs::status(path, ec);
  if (!fs::exists(s)) return true;
  if (!fs::is_regular_file(s)) {
    error = "cannot write '" + path +
            "': " + (fs::is_directory(s) ? Reason(EISDIR) : std::string("not a regular file"));
    return false;
  }
  // The existing content decides, not the file name: a regular file of any other kind under this
  // name is refused.
  const std::optional<std::string> head = Head(Resolved(path), 16);
  if (head && sym::LooksLikeSymbolFile(*head)) return true;
  error = "'" + path +
          "' exists and is no symbol file; not overwritten (use --symbols or --no-symbols)";
  return false;
}

void RemoveStaleSymbols(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return;  // never opened: a FIFO would block
  const fs::path resolved = Resolved(path);
  const std::optional<std::string> head = Head(resolved, 16);
  if (head && sym::LooksLikeSymbolFile(*head)) fs::remove(resolved, ec);
}

bool SamePath(const std::string& a, const std::string& b) {
  std::error_code ec;
  const bool same = fs::equivalent(a, b, ec);
  // The file system's answer counts when it has one. The comparison of path texts below serves
  // paths that do not exist yet, such as out/../a.zek and a.zek.
  if (!ec) return same;
  const fs::path na = fs::weakly_canonical(fs::absolute(a, ec), ec);
  const fs::path nb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  return na.lexically_normal() == nb.lexically_normal();
}

void RemoveStaleImage(const std::string& output) {
  const fs::path path = Resolved(output);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return;
  char magic[4] = {};
  std::FILE* f = std::fopen(path.string().c_str(), "rb");
  if (!f) return;
  // memcmp, because the magic has a zero byte in second place where a string comparison would
  // stop. A file of fewer than 4 bytes is no image.
  const bool image = std::fread(magic, 1, 4, f) == 4 && std::memcmp(magic, "Z\0EK", 4) == 0;
  // Closed before the removal, since Windows does not delete a file that is open this way.
  std::fclose(f);
  if (image) fs::remove(path, ec);
}

bool WriteImage(const std::string& output, const std::vector<uint8_t>& image, std::string& error) {
  // The link is followed first, so the rename replaces the file it points to and the link itself
  // stays.
  const fs::path target = Resolved(output);
  std::error_code ec;
  const fs::file_status old = fs::status(target, ec);
  // The temporary file must be in the target's own folder: a rename cannot move a file to another
  // file system.
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // For prog.zek the names run from .prog.zek.tmp0 to .prog.zek.tmp99. Exclusive creation skips
    // names already taken, so no existing file is opened or cut.
    temp = dir / ("." + target.filename().string() + ".tmp" + std::to_string(attempt));
#ifdef _WIN32
    fd = ::_wopen(temp.wstring().c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                  _S_IREAD | _S_IWRITE);
#else
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
    // Only a taken name is worth another attempt; a missing folder or a denied permission would
    // fail each time.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = "cannot write '" + output + "': " + Reason(errno);
    return false;
  }
  bool ok = WriteAll(fd, image, error);
  // Keeps the first reason: a close that fails after a failed write does not replace the message
  // of the write.
  auto fail = [&](std::string reason) {
    if (ok) error = std::move(reason);
    ok = false;
  };
#ifdef _WIN32
  if (::_close(fd) != 0) fail(Reason(errno));
  if (ok &&
      !MoveFileExW(temp.wstring().c_str(), target.wstring().c_str(), MOVEFILE_REPLACE_EXISTING))
    fail(std::system_category().message(static_cast<int>(GetLastError())));
#else
  // A replaced image keeps the permissions it had.
  if (ok && fs::is_regular_file(old) &&
      ::fchmod(fd, static_cast<mode_t>(old.permissions()) & 07777) != 0)
    fail(Reason(errno));
  // Closed on failure too, so the descriptor does not leak. The rename comes after it because
  // close can still report a write error.
  if (::close(fd) != 0) fail(Reason(errno));
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) fail(Reason(errno));
#endif
  if (!ok) {
    fs::remove(temp, ec);
    // WriteAll and `fail` leave a bare reason in `error`; the path is put before it here, once.
    error = "cannot write '" + output + "': " + error;
  }
  return ok;
}

bool WriteImageToStdout(const std::vector<uint8_t>& image, std::string& error) {
#ifdef _WIN32
  ::_setmode(1, _O_BINARY);
#endif
  // Goes straight to descriptor 1, past the buffers of stdout and std::cout, so text printed
  // through those has to be flushed first to keep its place.
  if (!WriteAll(1, image, error)) {
    error = "cannot write to standard output: " + error;
    return false;
  }
  return true;
}

}  // namespace zek::zekasm
