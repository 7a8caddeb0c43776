// PNG files through stb_image_write, the one implementation compiled into this file.
#include "services/png_write.h"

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

namespace zek {

namespace {

// stb_image_write hands its output to this callback; `context` is the caller's vector, passed
// through unchanged. Bytes are added at the end, so output split over several calls would still
// join in order.
void Append(void* context, void* data, int size) {
  auto* png = static_cast<std::vector<uint8_t>*>(context);
  const auto* bytes = static_cast<const uint8_t*>(data);
  png->insert(png->end(), bytes, bytes + size);
}

}  // namespace

std::string EncodePng(int width, int height, const uint8_t* rgb, std::vector<uint8_t>& png) {
  // Append only adds, so bytes left from an earlier use would otherwise precede the PNG signature.
  png.clear();
  // The last argument is the distance between rows in bytes: 640 pixels of 3 bytes give 1920, with
  // no padding.
  if (!stbi_write_png_to_func(Append, &png, width, height, 3, rgb, width * 3)) {
    return "PNG encoding failed";
  }
  return {};
}

}  // namespace zek
