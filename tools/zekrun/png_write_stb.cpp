// PNG files through stb_image_write, the one implementation compiled into this file.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "png_write.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wshadow"
#endif
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace zek::run {

std::string WritePng(const std::string& path, int width, int height, const uint8_t* rgb) {
  // stb_image_write reports only success or failure, so errno is cleared first: a non-zero value
  // afterwards comes from this call and not from an earlier one.
  errno = 0;
  // 3 is the channel count and the last argument the bytes per row, 1920 for a width of 640, as
  // the rows are packed.
  if (!stbi_write_png(path.c_str(), width, height, 3, rgb, width * 3)) {
    return errno ? std::strerror(errno) : "PNG encoding failed";
  }
  return {};
}

}  // namespace zek::run
