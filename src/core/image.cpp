// The image header's fields and the words for a refused load.
#include "core/image.h"

#include <cstring>

#include "core/bytes.h"

namespace zek {

// Needs 32 readable bytes and checks none of the values. Each word is loaded from its fixed file
// offset, with no alignment required of the pointer.
ImageHeader ReadImageHeader(const uint8_t* bytes) {
  ImageHeader h;
  std::memcpy(h.magic, bytes, sizeof h.magic);
  h.bodyLength = Load32(bytes + 4);
  h.unused8 = Load32(bytes + 8);
  h.minMemory = Load32(bytes + 12);
  h.initialPc = Load32(bytes + 16);
  h.initialSp = Load32(bytes + 20);
  h.unused24 = Load32(bytes + 24);
  h.unused28 = Load32(bytes + 28);
  return h;
}

void WriteImageHeader(const ImageHeader& h, uint8_t* bytes) {
  std::memcpy(bytes, h.magic, sizeof h.magic);
  Store32(bytes + 4, h.bodyLength);
  Store32(bytes + 8, h.unused8);
  Store32(bytes + 12, h.minMemory);
  Store32(bytes + 16, h.initialPc);
  Store32(bytes + 20, h.initialSp);
  Store32(bytes + 24, h.unused24);
  Store32(bytes + 28, h.unused28);
}

bool HasImageMagic(const ImageHeader& h) {
  return h.magic[0] == 'Z' && h.magic[2] == 'E' && h.magic[3] == 'K';
}

bool HasExtensionTag(const ImageHeader& h) {
  uint8_t tag[4];
  // Storing the word again restores the file's byte order, so the letters compare directly: "ZEKX"
  // was loaded as 0x584B455A.
  Store32(tag, h.unused24);
  return std::memcmp(tag, kExtensionTag, sizeof tag) == 0;
}

uint32_t ExtensionFeatures(const ImageHeader& h) {
  return HasExtensionTag(h) ? h.unused28 : 0;
}

// Works on the raw bytes without building an ImageHeader, and must agree with the overload above.
uint32_t ExtensionFeatures(const uint8_t* headerBytes) {
  return std::memcmp(headerBytes + 24, kExtensionTag, sizeof kExtensionTag) == 0
             ? Load32(headerBytes + 28)
             : 0;
}

std::string LoadFailureText(const LoadResult& r) {
  switch (r.status) {
    case LoadStatus::kLoaded: return "loaded";
    case LoadStatus::kBusy: return "a load is under way or has failed";
    // r.error has a meaning only for this status; the text is copied into the returned string, so
    // a later strerror call cannot change it.
    case LoadStatus::kCannotRead: return std::strerror(r.error);
    case LoadStatus::kShortMagic: return "not an image (shorter than its 4-byte magic)";
    case LoadStatus::kBadMagic: return "not an image (bad magic)";
    case LoadStatus::kTooLarge: return "memory size too large";
    case LoadStatus::kPcBeyondLimit: return "initial PC beyond the memory limit";
  }
  // Reached only by a value outside the enumerators. With no default case, compilers can warn when
  // a new status lacks its text.
  return "load failed";
}

}  // namespace zek
