// The flags word in S1, the flag rules of each kind of operation, and RecordFlags, the eager
// update that the reference loop makes at every step. The fast loop keeps the same flags lazily
// (exec/flag_state.h); the differential tests hold the two to the same bytes.
//
//   S1: 31..16 untouched | 15 SF | 14 ZF | 13 0 | 12 AF | 11 OF | 10 PF | 9 1 | 8 CF | 7..0
//   previous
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

// The flag byte an instruction installs: bit 9 of S1 comes out 1, bit 13 0.
constexpr uint8_t NormalFlagByte(uint8_t flags) {
  return static_cast<uint8_t>((flags | kOne) & ~0x20u);
}

// Moves the current flags into the previous byte and installs the new ones, with OF only where
// the operation tracks overflow.
inline void RecordFlags(uint32_t& s1, uint8_t flags, bool tracksOverflow) {
  uint8_t now = NormalFlagByte(flags);
  if (!tracksOverflow) now &= static_cast<uint8_t>(~kOF);
  s1 = (s1 & 0xFFFF0000u) | (uint32_t{now} << 8) | ((s1 >> 8) & 0xFFu);
}

constexpr bool EvenParity(uint32_t r) {
  return (std::popcount(r & 0xFFu) & 1) == 0;
}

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
constexpr uint8_t LogicFlags(uint32_t r) {
  return ResultFlags(r);
}

// Multiply: CF = OF = 1 when the signed product does not fit in 32 bits. SF, ZF and PF follow the
// low half like any result; AF is 0.
constexpr uint8_t MulFlags(uint32_t d, uint32_t s, uint32_t r) {
  const int64_t exact = int64_t{static_cast<int32_t>(d)} * static_cast<int32_t>(s);
  uint8_t f = ResultFlags(r);
  if (exact != static_cast<int32_t>(r)) f |= kCF | kOF;
  return f;
}

// r = d + v for a small signed constant v: CF reads as a carry when v > 0 and as a borrow when
// v < 0; AF = bit 4 of d ^ v ^ r with v as its 32-bit pattern. Overflow is not tracked.
constexpr uint8_t SmallAddFlags(uint32_t d, int32_t v, uint32_t r) {
  const uint32_t bits = static_cast<uint32_t>(v);
  uint8_t f = ResultFlags(r);
  if ((d ^ bits ^ r) & 0x10) f |= kAF;
  if (v >= 0 ? r < d : d < 0u - bits) f |= kCF;
  return f;
}

// The bit operations (shifts, rotates, negate with an even count): SF, ZF and PF of `value`, the
// given CF, AF = 0. Overflow is not tracked.
constexpr uint8_t BitFlags(uint32_t value, uint32_t carry) {
  return static_cast<uint8_t>(ResultFlags(value) | carry);
}

}  // namespace zek
