// Integer arithmetic and logic: the eleven AluOps in register, memory and immediate forms, the
// small-constant add, the 64-bit products and the unsigned ordering.
//
//   0x10 + 2k                  R[H]     op= R[L]
//   0x50 / 0x90 / 0xD0 + 2k    word[a]  op= R[H]       a = R[L] (+ simm16 | + imm32)
//   0x51 / 0x91 / 0xD1 + 2k    R[H]     op= word[a]
//   0xAA / 0xEA                R[L]     op= simm16 | imm32, k = H (11..15 act as add)
//
// Where the flags are free, AF is 0 after and, or, xor, test and multiply, and multiply's SF, ZF
// and PF follow its low half like any other result.
#pragma once

#include <array>
#include <cstdint>

#include "core/cpu.h"
#include "isa/isa.h"

namespace zek {

// AluOp numbers (k), in the order of the sub-operation list.
enum AluOpNumber : unsigned { kAdd, kAdc, kSub, kSbb, kAnd, kOr, kXor, kTest, kCmp, kMul, kDiv };
static_assert(kAluOps[kAdd].mnemonic == "add" && kAluOps[kAdc].mnemonic == "adc" &&
              kAluOps[kSub].mnemonic == "sub" && kAluOps[kSbb].mnemonic == "sbb" &&
              kAluOps[kAnd].mnemonic == "and" && kAluOps[kOr].mnemonic == "or" &&
              kAluOps[kXor].mnemonic == "xor" && kAluOps[kTest].mnemonic == "test" &&
              kAluOps[kCmp].mnemonic == "cmp" && kAluOps[kMul].mnemonic == "mul" &&
              kAluOps[kDiv].mnemonic == "div");

// Test and compare only set flags.
constexpr bool AluWrites(unsigned k) {
  return k != kTest && k != kCmp;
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

// One AluOp on d and s: returns the result and records the flags in s1 (divide leaves s1 alone).
template <unsigned K>
ZEK_INLINE uint32_t AluCompute(uint32_t d, uint32_t s, uint32_t& s1) {
  if constexpr (K == kAdd || K == kAdc) {
    const uint32_t cin = K == kAdc ? (s1 >> 8) & 1u : 0u;
    const uint32_t r = d + s + cin;
    RecordFlags(s1, AddFlags(d, s, cin, r), true);
    return r;
  } else if constexpr (K == kSub || K == kSbb || K == kCmp) {
    const uint32_t cin = K == kSbb ? (s1 >> 8) & 1u : 0u;
    const uint32_t r = d - s - cin;
    RecordFlags(s1, SubFlags(d, s, cin, r), true);
    return r;
  } else if constexpr (K == kAnd || K == kOr || K == kXor || K == kTest) {
    const uint32_t r = K == kOr ? d | s : K == kXor ? d ^ s : d & s;
    RecordFlags(s1, LogicFlags(r), false);
    return r;
  } else if constexpr (K == kMul) {
    const uint32_t r = d * s;
    RecordFlags(s1, MulFlags(d, s, r), true);
    return r;
  } else {
    static_assert(K == kDiv, "AluOp out of range");
    // The destination is the divisor; 0 counts as 1, so divide never fails.
    return s / (d == 0 ? 1u : d);
  }
}

// Immediate forms: one entry per H value.
using AluImmOp = void (*)(uint32_t& reg, uint32_t s, uint32_t& s1);

template <unsigned K>
void AluImmApply(uint32_t& reg, uint32_t s, uint32_t& s1) {
  const uint32_t r = AluCompute<K>(reg, s, s1);
  if constexpr (AluWrites(K)) reg = r;
}

// clang-format off
inline constexpr std::array<AluImmOp, 16> kAluImmOps = {
  AluImmApply<kAdd>,  //  0
  AluImmApply<kAdc>,  //  1
  AluImmApply<kSub>,  //  2
  AluImmApply<kSbb>,  //  3
  AluImmApply<kAnd>,  //  4
  AluImmApply<kOr>,   //  5
  AluImmApply<kXor>,  //  6
  AluImmApply<kTest>, //  7
  AluImmApply<kCmp>,  //  8
  AluImmApply<kMul>,  //  9
  AluImmApply<kDiv>,  // 10
  AluImmApply<kAdd>,  // 11
  AluImmApply<kAdd>,  // 12
  AluImmApply<kAdd>,  // 13
  AluImmApply<kAdd>,  // 14
  AluImmApply<kAdd>,  // 15
};
// clang-format on

// Register and memory forms. The low six bits give k, bit 0 the destination (even: memory).
template <unsigned Op>
ZEK_INLINE bool AluStep(Cpu& c) {
  constexpr unsigned k = ((Op & 0x3Fu) - 0x10u) >> 1;
  constexpr bool memory = Op >= 0x40;
  constexpr bool toMemory = memory && (Op & 1u) == 0;
  static_assert(k <= kDiv);
  uint32_t* const r = c.m.R;
  const uint32_t h = FieldH(c);
  const uint32_t l = FieldL(c);
  if constexpr (!memory) {
    const uint32_t v = AluCompute<k>(r[h], r[l], Flags(c));
    if constexpr (AluWrites(k)) r[h] = v;
  } else {
    const uint32_t a = r[l] + FormImmediate<Op>(c);
    // The PC stays at the instruction on a fault.
    if (ZEK_UNLIKELY(!Allowed(c, a))) return Fault(c);
    uint8_t* const p = c.mem + a;
    if constexpr (toMemory) {
      const uint32_t v = AluCompute<k>(Load32(p), r[h], Flags(c));
      if constexpr (AluWrites(k)) Store32(p, v);
    } else {
      const uint32_t v = AluCompute<k>(r[h], Load32(p), Flags(c));
      if constexpr (AluWrites(k)) r[h] = v;
    }
  }
  return Advance(c, OpLength(Op));
}

template <unsigned Op>
ZEK_INLINE bool AluImmStep(Cpu& c) {
  const uint32_t imm = FormImmediate<Op>(c);
  kAluImmOps[FieldH(c)](c.m.R[FieldL(c)], imm, Flags(c));
  return Advance(c, OpLength(Op));
}

// R[L] or word[a] += SmallConstants[H]. The memory forms move the PC past the instruction before
// the address test, so a fault leaves S2 at the next instruction.
template <unsigned Op>
ZEK_INLINE bool SmallAddStep(Cpu& c) {
  const int32_t v = kSmallConstants[FieldH(c)];
  const uint32_t bits = static_cast<uint32_t>(v);
  uint32_t& base = c.m.R[FieldL(c)];
  if constexpr (Op < 0x40) {
    const uint32_t d = base;
    base = d + bits;
    RecordFlags(Flags(c), SmallAddFlags(d, v, base), false);
    return Advance(c, 2);
  } else {
    const uint32_t a = base + FormImmediate<Op>(c);
    Advance(c, OpLength(Op));
    if (ZEK_UNLIKELY(!Allowed(c, a))) return Fault(c);
    uint8_t* const p = c.mem + a;
    const uint32_t d = Load32(p);
    const uint32_t sum = d + bits;
    Store32(p, sum);
    RecordFlags(Flags(c), SmallAddFlags(d, v, sum), false);
    return true;
  }
}

// R[L]:R[H] = R[H] * R[L], signed (0x21) or unsigned (0x23). The high half is stored first, so
// with H = L the register keeps the low half. No flags.
template <unsigned Op>
ZEK_INLINE bool ProductStep(Cpu& c) {
  uint32_t* const r = c.m.R;
  const uint32_t h = FieldH(c);
  const uint32_t l = FieldL(c);
  uint64_t p;
  if constexpr (Op == 0x21) {
    p = static_cast<uint64_t>(int64_t{static_cast<int32_t>(r[h])} * static_cast<int32_t>(r[l]));
  } else {
    static_assert(Op == 0x23);
    p = uint64_t{r[h]} * r[l];
  }
  r[l] = static_cast<uint32_t>(p >> 32);
  r[h] = static_cast<uint32_t>(p);
  return Advance(c, 2);
}

// Afterwards R[H] <= R[L], unsigned. No flags.
template <unsigned Op>
ZEK_INLINE bool OrderStep(Cpu& c) {
  uint32_t* const r = c.m.R;
  const uint32_t h = FieldH(c);
  const uint32_t l = FieldL(c);
  if (r[l] < r[h]) {
    const uint32_t t = r[h];
    r[h] = r[l];
    r[l] = t;
  }
  return Advance(c, 2);
}

}  // namespace zek
