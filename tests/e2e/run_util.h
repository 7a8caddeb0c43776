// Running zekrun from a test: a scratch directory per run, the command's status and stderr, and
// the files it wrote.
#pragma once

#include <png.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "asm/encoder.h"
#include "support/machine_util.h"
#include "support/zekrun_util.h"

namespace zek::test {

// A scratch directory, removed with the object.
struct ScratchDir {
  std::filesystem::path path{ScratchPath("zek-e2e")};
  ScratchDir() { std::filesystem::create_directory(path); }
  ~ScratchDir() { std::filesystem::remove_all(path); }
  std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

// Runs zekrun with `args` (shell text, quoted where needed) inside dir.
inline RunResult RunZekrun(const ScratchDir& dir, const std::string& args) {
  return RunZekrunShell(dir.path, args);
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
