// zekdis: lists a .zek image as assembly source that zekasm assembles back to the same bytes.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "asm/disassembler.h"
#include "platform/process_start.h"
#include "symbols/symbols.h"

namespace {

namespace fs = std::filesystem;

// The most a file can hold that the loader reads: the header and the largest body.
constexpr uintmax_t kMaxImageFile = 32 + 100'000'000;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads the whole of `path` into `bytes`; on failure returns the reason. Only regular files are
// read: a directory, device or FIFO would fail, never end or never answer.
std::string ReadImageFile(const std::string& path, uintmax_t limit, std::vector<uint8_t>& bytes) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) return ec.message();
  if (fs::is_directory(status)) return std::strerror(EISDIR);
  if (!fs::is_regular_file(status)) return "not a regular file";
  const auto tooLarge = [&](uintmax_t size) {
    return "larger than an image can be (" + std::to_string(size) + " bytes, at most " +
           std::to_string(limit) + ")";
  };
  const uintmax_t size = fs::file_size(path, ec);
  if (!ec && size > limit) return tooLarge(size);
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::strerror(errno);
  // Bounded whatever the size said: the file may have grown since.
  char buf[65536];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
    bytes.insert(bytes.end(), buf, buf + n);
    if (bytes.size() > limit) return tooLarge(bytes.size());
  }
  if (std::ferror(f.get())) return std::strerror(errno ? errno : EIO);
  return "";
}

// Opens the listing's file. A FIFO without a reader is refused at once instead of blocking;
// once open, writes wait as usual. Null with the reason on failure.
std::FILE* OpenForWriting(const std::string& path, std::string& why) {
#ifdef _WIN32
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) why = std::strerror(errno);
  return f;
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    why = errno == ENXIO ? "a FIFO without a reader" : std::strerror(errno);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  std::FILE* f =
      flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!f) {
    why = std::strerror(errno);
    ::close(fd);
  }
  return f;
#endif
}

// A CLI11 parse error as one line.
std::string OneLine(std::string s) {
  for (char& c : s)
    if (c == '\n') c = ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool ParseAddress(const std::string& text, uint32_t& out) {
  size_t used = 0;
  unsigned long long v = 0;
  try {
    v = std::stoull(text, &used, 0);
  } catch (const std::exception&) {
    return false;
  }
  if (used != text.size() || text[0] == '-' || v > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

int Usage(const std::string& message) {
  std::cerr << "zekdis: " << message << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  zek::platform::EnsureStandardDescriptors();
  CLI::App app{"zekdis: disassemble a Zekora .zek image"};
  // Options start with "-" everywhere: on Windows a path may start with "/".
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", std::string("zekdis 0.1.0"));
  std::string image, output;
  std::vector<std::string> starts;
  zek::as::DisOptions options;
  app.add_option("image", image, "image file")->required()->type_name("IMAGE");
  app.add_option("--start", starts,
                 "also disassemble from this address (code reached only through a table or a "
                 "register); may be given more than once")
      ->allow_extra_args(false)
      ->type_name("ADDR");
  app.add_flag("--raw", options.raw, "the file is a bare body without a header");
  app.add_option("-o,--output", output, "write the listing to this file instead of stdout")
      ->type_name("FILE");
  std::string symbolsPath;
  bool noSymbols = false;
  CLI::Option* symbolsOption =
      app.add_option("--symbols", symbolsPath,
                     "read labels and lines from this symbol file (default: the image name with "
                     ".zsym, when it exists)")
          ->type_name("FILE");
  app.add_flag("--no-symbols", noSymbols, "read no symbol file")->excludes(symbolsOption);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    return Usage(OneLine(e.what()));
  }
  for (const std::string& s : starts) {
    uint32_t address = 0;
    if (!ParseAddress(s, address)) return Usage("bad --start address '" + s + "'");
    options.starts.push_back(address);
  }
  std::error_code ec;
  if (!output.empty() && fs::equivalent(output, image, ec))
    return Usage("the output '" + output + "' would overwrite the image");

  std::vector<uint8_t> bytes;
  const std::string reason =
      ReadImageFile(image, options.raw ? kMaxImageFile - 32 : kMaxImageFile, bytes);
  if (!reason.empty()) {
    std::cerr << "zekdis: cannot read '" << image << "': " << reason << "\n";
    return 1;
  }
  options.name = image;
  // A symbol file named on the command line must be read; the one beside the image is used when
  // it is there and sound, with a note when it is not.
  zek::sym::Table symbols;
  const bool given = !symbolsPath.empty();
  if (!given && !noSymbols) symbolsPath = zek::sym::PathBeside(image);
  std::string why;
  bool read = false;
  if (!symbolsPath.empty()) {
    read = given ? zek::sym::Load(symbolsPath, symbols, why)
                 : zek::sym::LoadBeside(symbolsPath, symbols, why);
    // A bare body has no header to compare with what the symbol file recorded.
    if (read && !options.raw) why = zek::sym::MismatchWith(symbols, bytes);
  }
  // Nor may the listing replace the symbol file or a source it names.
  if (!output.empty() && !symbolsPath.empty()) {
    std::vector<std::string> reads{symbolsPath};
    const fs::path dir = fs::path(symbolsPath).parent_path();
    for (const std::string& file : symbols.files) {
      reads.push_back(file);
      if (fs::path(file).is_relative() && !dir.empty()) reads.push_back((dir / file).string());
    }
    for (size_t i = 0; i < reads.size(); ++i) {
      if (fs::equivalent(output, reads[i], ec)) {
        return Usage("the output '" + output + "' would overwrite the " +
                     (i == 0 ? "symbol file" : "source") + " '" + reads[i] + "'");
      }
    }
  }
  if (read && why.empty()) {
    options.symbols = &symbols;
  } else if (why.empty()) {
    // No symbol file beside the image.
  } else if (given) {
    std::cerr << "zekdis: cannot read '" << symbolsPath << "': " << why << "\n";
    return 1;
  } else {
    std::cerr << "zekdis: note: ignoring '" << symbolsPath << "': " << why << "\n";
  }
  std::string text, error;
  if (!zek::as::Disassemble(bytes, options, text, error)) {
    std::cerr << "zekdis: " << image << ": " << error << "\n";
    return 1;
  }
  if (output.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::cerr << "zekdis: cannot write the listing: " << std::strerror(errno) << "\n";
      return 1;
    }
    return 0;
  }
  const bool existed = fs::exists(output, ec);
  std::string openError;
  File out(OpenForWriting(output, openError));
  if (!out) {
    std::cerr << "zekdis: cannot write '" << output << "': " << openError << "\n";
    return 1;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), out.get()) == text.size();
  const int savedErrno = errno;
  if (std::fclose(out.release()) != 0 || !written) {
    std::cerr << "zekdis: cannot write '" << output
              << "': " << std::strerror(written ? errno : savedErrno) << "\n";
    if (!existed) fs::remove(output, ec);  // no partial listing left behind
    return 1;
  }
  return 0;
}
