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

#include "exec/cpu.h"
#include "exec/flag_state.h"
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

// One AluOp on d and s: returns the result and records the flags (divide records none).
template <unsigned K, class C>
ZEK_INLINE uint32_t AluCompute(C& c, uint32_t d, uint32_t s) {
  if constexpr (K == kAdd || K == kAdc) {
    const uint32_t cin = K == kAdc ? CarryFlag(c) : 0u;
    const uint32_t r = d + s + cin;
    FlagsAdd(c, d, s, cin, r);
    return r;
  } else if constexpr (K == kSub || K == kSbb || K == kCmp) {
    const uint32_t cin = K == kSbb ? CarryFlag(c) : 0u;
    const uint32_t r = d - s - cin;
    FlagsSub(c, d, s, cin, r);
    return r;
  } else if constexpr (K == kAnd || K == kOr || K == kXor || K == kTest) {
    const uint32_t r = K == kOr ? d | s : K == kXor ? d ^ s : d & s;
    FlagsLogic(c, r);
    return r;
  } else if constexpr (K == kMul) {
    const uint32_t r = d * s;
    FlagsMul(c, d, s, r);
    return r;
  } else {
    static_assert(K == kDiv, "AluOp out of range");
    // The destination is the divisor; 0 counts as 1, so divide never fails.
    return s / (d == 0 ? 1u : d);
  }
}

// Immediate forms: R[L] op= imm with k = H.
template <unsigned K, class C>
ZEK_INLINE void AluImmApply(C& c, uint32_t& reg, uint32_t s) {
  const uint32_t r = AluCompute<K>(c, reg, s);
  if constexpr (AluWrites(K)) reg = r;
}

// Register and memory forms. The low six bits give k, bit 0 the destination (even: memory).
template <unsigned Op, class C>
ZEK_INLINE bool AluStep(C& c) {
  constexpr unsigned k = ((Op & 0x3Fu) - 0x10u) >> 1;
  constexpr bool memory = Op >= 0x40;
  constexpr bool toMemory = memory && (Op & 1u) == 0;
  static_assert(k <= kDiv);
  uint32_t* const r = c.m.R;
  const uint32_t h = FieldH(c);
  const uint32_t l = FieldL(c);
  if constexpr (!memory) {
    const uint32_t v = AluCompute<k>(c, r[h], r[l]);
    if constexpr (AluWrites(k)) r[h] = v;
  } else {
    const uint32_t a = r[l] + FormImmediate<Op>(c);
    // The PC stays at the instruction on a fault.
    if (ZEK_UNLIKELY(!Allowed(c, a))) return Fault(c, static_cast<uint32_t>(c.pc), a);
    const uint8_t* const p = c.mem + a;
    if constexpr (toMemory) {
      const uint32_t v = AluCompute<k>(c, Load32(p), r[h]);
      if constexpr (AluWrites(k)) StoreMem<4>(c, a, v);
    } else {
      const uint32_t v = AluCompute<k>(c, r[h], Load32(p));
      if constexpr (AluWrites(k)) r[h] = v;
    }
  }
  return Advance(c, OpLength(Op));
}

// H = 11..15 act as add; H known when the step is compiled.
template <unsigned Op, unsigned H, class C>
ZEK_INLINE bool AluImmStepOn(C& c) {
  static_assert(H < 16);
  constexpr unsigned k = H <= kDiv ? H : kAdd;
  AluImmApply<k>(c, c.m.R[FieldL(c)], FormImmediate<Op>(c));
  return Advance(c, OpLength(Op));
}

template <unsigned Op, class C>
ZEK_INLINE bool AluImmStep(C& c) {
  switch (FieldH(c)) {
    case kAdc: return AluImmStepOn<Op, kAdc>(c);
    case kSub: return AluImmStepOn<Op, kSub>(c);
    case kSbb: return AluImmStepOn<Op, kSbb>(c);
    case kAnd: return AluImmStepOn<Op, kAnd>(c);
    case kOr: return AluImmStepOn<Op, kOr>(c);
    case kXor: return AluImmStepOn<Op, kXor>(c);
    case kTest: return AluImmStepOn<Op, kTest>(c);
    case kCmp: return AluImmStepOn<Op, kCmp>(c);
    case kMul: return AluImmStepOn<Op, kMul>(c);
    case kDiv: return AluImmStepOn<Op, kDiv>(c);
    default: return AluImmStepOn<Op, kAdd>(c);
  }
}

// R[L] or word[a] += SmallConstants[H]. The memory forms move the PC past the instruction before
// the address test, so a fault leaves S2 at the next instruction.
template <unsigned Op, class C>
ZEK_INLINE bool SmallAddApply(C& c, int32_t v) {
  const uint32_t bits = static_cast<uint32_t>(v);
  uint32_t& base = c.m.R[FieldL(c)];
  if constexpr (Op < 0x40) {
    const uint32_t d = base;
    base = d + bits;
    FlagsSmallAdd(c, d, v, base);
    return Advance(c, 2);
  } else {
    const uint32_t a = base + FormImmediate<Op>(c);
    Advance(c, OpLength(Op));
    if (ZEK_UNLIKELY(!Allowed(c, a))) {
      return Fault(c, static_cast<uint32_t>(c.pc) - OpLength(Op), a);
    }
    const uint32_t d = Load32(c.mem + a);
    const uint32_t sum = d + bits;
    StoreMem<4>(c, a, sum);
    FlagsSmallAdd(c, d, v, sum);
    return true;
  }
}

template <unsigned Op, class C>
ZEK_INLINE bool SmallAddStep(C& c) {
  return SmallAddApply<Op>(c, kSmallConstants[FieldH(c)]);
}

// The same with H known when the step is compiled: the constant, and its sign, are fixed.
template <unsigned Op, unsigned H, class C>
ZEK_INLINE bool SmallAddStepOn(C& c) {
  static_assert(H < 16);
  return SmallAddApply<Op>(c, kSmallConstants[H]);
}

// R[L]:R[H] = R[H] * R[L], signed (0x21) or unsigned (0x23). The high half is stored first, so
// with H = L the register keeps the low half. No flags.
template <unsigned Op, class C>
ZEK_INLINE bool ProductStep(C& c) {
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
template <unsigned Op, class C>
ZEK_INLINE bool OrderStep(C& c) {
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
