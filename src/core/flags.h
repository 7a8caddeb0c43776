// The flags word in S1 and the one place that defines how flag-setting instructions update it.
//
//   S1: 31..16 untouched | 15 SF | 14 ZF | 13 0 | 12 AF | 11 OF | 10 PF | 9 1 | 8 CF | 7..0 previous
//
// Instructions build the new flag byte (the layout of bits 15..8, shifted down) with the helpers
// below and hand it to RecordFlags.
#pragma once

#include <bit>
#include <cstdint>

namespace zek {

inline constexpr uint8_t kSF = 0x80;
inline constexpr uint8_t kZF = 0x40;
inline constexpr uint8_t kAF = 0x10;
inline constexpr uint8_t kOF = 0x08;
inline constexpr uint8_t kPF = 0x04;
inline constexpr uint8_t kOne = 0x02;  // always set
inline constexpr uint8_t kCF = 0x01;

// S1 bit positions the conditions test.
inline constexpr uint32_t kS1CF = 1u << 8;
inline constexpr uint32_t kS1OF = 1u << 11;
inline constexpr uint32_t kS1ZF = 1u << 14;
inline constexpr uint32_t kS1PrevCF = 1u << 0;
inline constexpr uint32_t kS1PrevOF = 1u << 3;
inline constexpr uint32_t kS1PrevZF = 1u << 6;

// Moves the current flags into the previous byte and installs the new ones. Bit 9 comes out 1,
// bit 13 0, and OF only where the operation tracks overflow.
inline void RecordFlags(uint32_t& s1, uint8_t flags, bool tracksOverflow) {
  uint8_t now = static_cast<uint8_t>((flags | kOne) & ~0x20u);
  if (!tracksOverflow) now &= static_cast<uint8_t>(~kOF);
  s1 = (s1 & 0xFFFF0000u) | (uint32_t{now} << 8) | ((s1 >> 8) & 0xFFu);
}

constexpr bool EvenParity(uint32_t r) { return (std::popcount(r & 0xFFu) & 1) == 0; }

// SF, ZF and PF of a result.
constexpr uint8_t ResultFlags(uint32_t r) {
  return static_cast<uint8_t>(((r >> 24) & kSF) | (r == 0 ? kZF : 0) | (EvenParity(r) ? kPF : 0));
}

// r = d + s + cin.
constexpr uint8_t AddFlags(uint32_t d, uint32_t s, uint32_t cin, uint32_t r) {
  uint64_t exact = uint64_t{d} + s + cin;
  uint8_t f = ResultFlags(r);
  if (exact >> 32) f |= kCF;
  if (((d ^ r) & (s ^ r)) >> 31) f |= kOF;
  if ((d ^ s ^ r) & 0x10) f |= kAF;
  return f;
}

// r = d - s - cin.
constexpr uint8_t SubFlags(uint32_t d, uint32_t s, uint32_t cin, uint32_t r) {
  uint8_t f = ResultFlags(r);
  if (uint64_t{d} < uint64_t{s} + cin) f |= kCF;
  if (((d ^ s) & (d ^ r)) >> 31) f |= kOF;
  if ((d ^ s ^ r) & 0x10) f |= kAF;
  return f;
}

// And, or, exclusive or, test: CF = 0, AF = 0.
constexpr uint8_t LogicFlags(uint32_t r) { return ResultFlags(r); }

}  // namespace zek
