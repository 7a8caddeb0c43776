// Encoding an 8-bit RGB image as a PNG file in memory: libpng on Linux, stb_image_write in the
// Windows build. The callers write the bytes themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zek {

// `rgb` holds width x height pixels of 3 bytes, rows top-down. Empty on success with the file's
// bytes in `png`, else why not.
std::string EncodePng(int width, int height, const uint8_t* rgb, std::vector<uint8_t>& png);

}  // namespace zek
