// PNG files through libpng's simplified writing interface.
#include <png.h>

#include <cstring>

#include "services/png_write.h"

namespace zek {

namespace {

// Both failure paths end here so that libpng's state for the image is released. The fallback text
// matters because an empty result would tell the caller that encoding succeeded.
std::string Failure(png_image& image) {
  std::string why = image.message;
  png_image_free(&image);
  return why.empty() ? "PNG encoding failed" : why;
}

}  // namespace

// The first call measures, the second writes.
std::string EncodePng(int width, int height, const uint8_t* rgb, std::vector<uint8_t>& png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With no buffer, libpng only stores the needed byte count in `size`. A row stride of 0 means
  // tightly packed rows.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb, 0, nullptr)) {
    return Failure(image);
  }
  png.resize(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgb, 0, nullptr)) {
    return Failure(image);
  }
  // The second call sets `size` to the bytes really written, so this drops any excess.
  png.resize(size);
  return {};
}

}  // namespace zek
