// Packed lane arithmetic: four nibble lanes in bits 15..0, or four byte lanes. Every operation is
// one word-wide computation; none touches S1 or memory.
//
//   0x11 + 2k    R[H] = PackedOp k (R[H], R[L])
//   0xAB, 0xEB   R[L] = PackedOp H (R[L], simm16 / imm32), H = 8..15 act as 0
#pragma once

#include <array>
#include <cstdint>

#include "exec/cpu.h"
#include "isa/isa.h"

namespace zek {

// PackedOp numbers, in the order of the sub-operation list.
enum PackedOpNumber : unsigned { kNadd, kNadds, kNsub, kNres, kBadds, kBmix, kBaddsx, kBmixc };
static_assert(kPackedOps[kNadd].mnemonic == "nadd" && kPackedOps[kNres].mnemonic == "nres" &&
              kPackedOps[kBadds].mnemonic == "badds" && kPackedOps[kBmixc].mnemonic == "bmixc");

inline constexpr uint32_t kNibbleLow = 0x7777;  // low three bits of every nibble lane
inline constexpr uint32_t kNibbleTop = 0x8888;  // top bit of every nibble lane
inline constexpr uint32_t kByteLow = 0x7F7F7F7F;
inline constexpr uint32_t kByteTop = 0x80808080;

// Lane i = (a_i + b_i) mod 16; the masked sum cannot carry out of a lane. Bits 31..16 = 0.
constexpr uint32_t NibbleAdd(uint32_t a, uint32_t b) {
  return ((a & kNibbleLow) + (b & kNibbleLow)) ^ ((a ^ b) & kNibbleTop);
}

// Lane i = min(a_i + b_i, 15). Bits 31..16 = 0.
constexpr uint32_t NibbleAddSaturating(uint32_t a, uint32_t b) {
  const uint32_t low = (a & kNibbleLow) + (b & kNibbleLow);
  const uint32_t sum = low ^ ((a ^ b) & kNibbleTop);
  // A lane carries out when two of: a's top bit, b's top bit, the carry into the top bit.
  const uint32_t carry = ((a & b) | ((a | b) & low)) & kNibbleTop;
  return sum | ((carry >> 3) * 0xFu);
}

// Lane i = (a_i - b_i) mod 16; setting every lane's top bit first keeps each borrow inside its
// lane, so bits 31..16 of a pass through.
constexpr uint32_t NibbleSub(uint32_t a, uint32_t b) {
  return ((a | kNibbleTop) - (b & kNibbleLow)) ^ ((a ^ ~b) & kNibbleTop);
}

// Byte i = signed a_i + b_i clamped to -128..127.
constexpr uint32_t ByteAddSaturating(uint32_t a, uint32_t b) {
  const uint32_t sum = ((a & kByteLow) + (b & kByteLow)) ^ ((a ^ b) & kByteTop);
  // Operands of equal sign whose sum has the other sign overflowed.
  const uint32_t overflow = ~(a ^ b) & (a ^ sum) & kByteTop;
  const uint32_t lanes = (overflow >> 7) * 0xFFu;
  const uint32_t clamp = kByteLow + ((a >> 7) & 0x01010101u);  // 0x7F, or 0x80 below zero
  return (sum & ~lanes) | (clamp & lanes);
}

// Byte 0 = wa + wb; bytes 1..3 = bits 15..8 of a_i * wa + b_i * wb. Bytes 1 and 3 are weighted
// together as the two halves of one word, so a sum of 65,536 or more in byte 1 carries 1 into
// byte 3; byte 2 is weighted on its own.
constexpr uint32_t WeightedMix(uint32_t a, uint32_t b, uint32_t wa, uint32_t wb) {
  const uint32_t odd = ((a >> 8) & 0x00FF00FFu) * wa + ((b >> 8) & 0x00FF00FFu) * wb;
  const uint32_t two = ((a >> 16) & 0xFFu) * wa + ((b >> 16) & 0xFFu) * wb;
  return (odd & 0xFF00FF00u) | ((two & 0xFF00u) << 8) | ((wa + wb) & 0xFFu);
}

// One PackedOp on a (destination) and b (source).
template <unsigned K>
constexpr uint32_t PackedCompute(uint32_t a, uint32_t b) {
  if constexpr (K == kNadd)
    return NibbleAdd(a, b);
  else if constexpr (K == kNadds)
    return NibbleAddSaturating(a, b);
  else if constexpr (K == kNsub)
    return NibbleSub(a, b);
  else if constexpr (K == kNres)
    return a;  // no result: the destination stays as it is
  else if constexpr (K == kBadds || K == kBaddsx)
    return ByteAddSaturating(a, b);
  else if constexpr (K == kBmix)
    return WeightedMix(a, b, a & 0xFFu, b & 0xFFu);
  else {
    static_assert(K == kBmixc, "PackedOp out of range");
    // The source weight shrinks to what the destination's weight leaves free (at most 254).
    const uint32_t wa = a & 0xFFu;
    return WeightedMix(a, b, wa, ((255u - wa) * (b & 0xFFu)) >> 8);
  }
}

template <unsigned Op, class C>
ZEK_INLINE bool PackedStep(C& c) {
  constexpr unsigned k = (Op - 0x11u) >> 1;
  uint32_t* const r = c.m.R;
  const uint32_t h = FieldH(c);
  if constexpr (k != kNres) r[h] = PackedCompute<k>(r[h], r[FieldL(c)]);
  return Advance(c, 2);
}

using PackedOp = uint32_t (*)(uint32_t a, uint32_t b);

template <unsigned K>
uint32_t PackedApply(uint32_t a, uint32_t b) {
  return PackedCompute<K>(a, b);
}

// clang-format off
inline constexpr std::array<PackedOp, 16> kPackedImmOps = {
  PackedApply<kNadd>,    //  0
  PackedApply<kNadds>,   //  1
  PackedApply<kNsub>,    //  2
  PackedApply<kNres>,    //  3
  PackedApply<kBadds>,   //  4
  PackedApply<kBmix>,    //  5
  PackedApply<kBaddsx>,  //  6
  PackedApply<kBmixc>,   //  7
  PackedApply<kNadd>,    //  8
  PackedApply<kNadd>,    //  9
  PackedApply<kNadd>,    // 10
  PackedApply<kNadd>,    // 11
  PackedApply<kNadd>,    // 12
  PackedApply<kNadd>,    // 13
  PackedApply<kNadd>,    // 14
  PackedApply<kNadd>,    // 15
};
// clang-format on

template <unsigned Op, class C>
ZEK_INLINE bool PackedImmStep(C& c) {
  uint32_t& reg = c.m.R[FieldL(c)];
  reg = kPackedImmOps[FieldH(c)](reg, FormImmediate<Op>(c));
  return Advance(c, OpLength(Op));
}

}  // namespace zek
