// Running zekrun from a test: a scratch directory per run, the command's status and stderr, and
// the files it wrote.
#pragma once

#include <png.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "asm/encoder.h"
#include "support/machine_util.h"

namespace zek::test {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::string content;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) content.append(buf, n);
    std::fclose(f);
  }
  return content;
}

struct RunResult {
  int status = -1;     // exit status, -1 when zekrun did not exit normally
  std::string errors;  // its stderr
};

// A scratch directory, removed with the object.
struct ScratchDir {
  std::filesystem::path path{ScratchPath("zek-e2e")};
  ScratchDir() { std::filesystem::create_directory(path); }
  ~ScratchDir() { std::filesystem::remove_all(path); }
  std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

// Runs zekrun with `args` (already quoted where needed) inside dir.
inline RunResult RunZekrun(const ScratchDir& dir, const std::string& args) {
  const std::string command =
      "cd '" + dir.path.string() + "' && '" ZEKRUN_PATH "' " + args + " 2> zekrun.stderr";
  const int raw = std::system(command.c_str());
  RunResult r;
  if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  r.errors = ReadFile(dir / "zekrun.stderr");
  return r;
}

inline void WriteImage(const std::filesystem::path& path, const enc::Code& code,
                       enc::Header header = {}) {
  header.initialPc = code.origin;
  ASSERT_TRUE(enc::WriteFile(path.string(), enc::BuildImage(header, code.bytes)));
}

// An RGB PNG as 0xRRGGBB values, row by row from the top; empty when it cannot be read.
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

inline Picture ReadPng(const std::filesystem::path& path) {
  Picture p;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return p;
  p.width = image.width;
  p.height = image.height;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    p.pixels.push_back(uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2]);
  }
  return p;
}

}  // namespace zek::test
