// Little-endian, unaligned access to machine memory. memcpy keeps it free of undefined behaviour;
// compilers turn each into one load or store.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace zek {

static_assert(std::endian::native == std::endian::little, "machine memory is accessed as host LE");

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, 4);
}
inline void Store16(uint8_t* p, uint16_t v) {
  std::memcpy(p, &v, 2);
}

}  // namespace zek
