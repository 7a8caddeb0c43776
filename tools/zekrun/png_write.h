// Writing an 8-bit RGB image as a PNG file: libpng on Linux, stb_image_write in the Windows build.
#pragma once

#include <cstdint>
#include <string>

namespace zek::run {

// `rgb` holds width x height pixels of 3 bytes, rows top-down. Empty on success, else why not.
std::string WritePng(const std::string& path, int width, int height, const uint8_t* rgb);

}  // namespace zek::run
