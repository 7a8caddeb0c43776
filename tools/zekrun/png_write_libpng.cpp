// PNG files through libpng's simplified writing interface.
#include <png.h>

#include <cstring>

#include "png_write.h"

namespace zek::run {

std::string WritePng(const std::string& path, int width, int height, const uint8_t* rgb) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  // A row stride of 0 means rows packed at width x 3 bytes, and RGB needs no colour map, hence the
  // null.
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgb, 0, nullptr)) {
    // Copied before png_image_free, while image is still intact.
    std::string why = image.message;
    png_image_free(&image);
    return why.empty() ? "PNG encoding failed" : why;
  }
  return {};
}

}  // namespace zek::run
