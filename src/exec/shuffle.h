// Byte rearrangement within a register: R[L] = bytes of R[L] arranged by pattern H of 0x2E or
// 0x2F. The patterns in isa/subops.inc are the only definition; each is turned into its own
// function at compile time. No flags, no memory, no failure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "exec/cpu.h"
#include "isa/isa.h"

namespace zek {

// Where one result byte comes from.
struct ByteSource {
  enum Kind : uint8_t { kZero, kByte, kSign } kind;
  uint8_t from;  // source byte, 0..3; for kSign the byte whose bit 7 is replicated
};

// Result byte `byte` (0..3) of a pattern written from byte 3 down to byte 0: a digit names a
// source byte, z is zero, s the sign of the highest named byte below it. An unreadable pattern
// (no named byte below an s, any other letter) yields kind kZero with from = 0xFF.
constexpr ByteSource ReadPatternByte(std::string_view pattern, unsigned byte) {
  const ByteSource bad{ByteSource::kZero, 0xFF};
  if (pattern.size() != 4) return bad;
  const char ch = pattern[3 - byte];
  if (ch == 'z') return {ByteSource::kZero, 0};
  if (ch >= '0' && ch <= '3') return {ByteSource::kByte, static_cast<uint8_t>(ch - '0')};
  if (ch != 's') return bad;
  for (unsigned below = byte; below-- > 0;) {
    const char named = pattern[3 - below];
    if (named >= '0' && named <= '3') return {ByteSource::kSign, static_cast<uint8_t>(named - '0')};
  }
  return bad;
}

constexpr bool PatternsReadable() {
  for (std::string_view p : kPermPatterns) {
    for (unsigned byte = 0; byte < 4; ++byte) {
      if (ReadPatternByte(p, byte).from == 0xFF) return false;
    }
  }
  return true;
}
static_assert(PatternsReadable(), "a rearrangement pattern cannot be read");

template <unsigned Index, unsigned Byte>
ZEK_INLINE uint32_t PatternByte(uint32_t v) {
  constexpr ByteSource src = ReadPatternByte(kPermPatterns[Index], Byte);
  if constexpr (src.kind == ByteSource::kZero) {
    return 0;
  } else if constexpr (src.kind == ByteSource::kByte) {
    return ((v >> (8 * src.from)) & 0xFFu) << (8 * Byte);
  } else {
    return ((v >> (8 * src.from + 7)) & 1u) * (0xFFu << (8 * Byte));
  }
}

// Rearrangement Index: 0..15 for 0x2E, 16..31 for 0x2F.
template <unsigned Index>
uint32_t Rearrange(uint32_t v) {
  return PatternByte<Index, 3>(v) | PatternByte<Index, 2>(v) | PatternByte<Index, 1>(v) |
         PatternByte<Index, 0>(v);
}

using RearrangeOp = uint32_t (*)(uint32_t v);

template <size_t... I>
constexpr std::array<RearrangeOp, sizeof...(I)> MakeRearrangements(std::index_sequence<I...>) {
  return {Rearrange<I>...};
}

inline constexpr std::array<RearrangeOp, 32> kRearrangements =
    MakeRearrangements(std::make_index_sequence<kPermPatterns.size()>{});

template <unsigned Op, class C>
ZEK_INLINE bool ShuffleStep(C& c) {
  static_assert(Op == 0x2E || Op == 0x2F);
  uint32_t& reg = c.m.R[FieldL(c)];
  reg = kRearrangements[(Op - 0x2Eu) * 16 + FieldH(c)](reg);
  return Advance(c, 2);
}

}  // namespace zek
