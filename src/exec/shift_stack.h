// Shifts, rotates, conditional negate and the stack-pointer operations: sixteen operations on one
// register, numbered 0..15.
//
//   0x08..0x0F  operation = opcode (8..15) on R[H], count n = R[L]
//   0x69        operation H on R[L]; operand R[L] for 0..3, 1 for 8..15
//   0xA9, 0xE9  operation H on R[L]; operand simm16 / imm32 (4..7 do nothing)
//
// Every instruction of the family moves the PC to the next instruction before anything else, so a
// stack fault leaves S2 there. AF is 0 wherever the operation leaves it free: the shifts by 1..31,
// the rotates, and the conditional negate with an even count.
#pragma once

#include <bit>
#include <cstdint>

#include "exec/cpu.h"
#include "exec/flag_state.h"
#include "isa/isa.h"

namespace zek {

// Selector operation numbers, in the order of the sub-operation list.
// clang-format off
enum SelectorOpNumber : unsigned {
  kPush, kCmpSp, kAddSp, kSubSp, kPop, kXchgTop, kPeek, kXchgSp,
  kCneg, kSar,   kShl,   kShr,   kRol, kRor,    kRcl,  kRcr,
};
// clang-format on
static_assert(kSelectorOps[kPush].mnemonic == "push" && kSelectorOps[kXchgSp].mnemonic == "xsp" &&
              kSelectorOps[kCneg].mnemonic == "cneg" && kSelectorOps[kRcr].mnemonic == "rcr");

// CF:D as a 33-bit value rotated left by k steps, 0 <= k <= 32.
constexpr uint64_t RotateLeft33(uint64_t x, unsigned k) {
  constexpr uint64_t kMask33 = (uint64_t{1} << 33) - 1;
  return ((x << k) | (x >> (33 - k))) & kMask33;
}

// Steps of a rotate through carry in its own direction, 0..32: n for n <= 31; for n >= 32 one
// step back and then n mod 32 forward.
constexpr unsigned CarryRotateSteps(uint32_t n) {
  if (n <= 31) return n;
  const unsigned c = n & 31u;
  return c == 0 ? 32u : c - 1;
}

// Operations 8..15 on D with count n, shared by the register and selector forms: returns the new
// D and records the flags. OF is never tracked. A shift by 0 or by 32 and more, and every rotate
// through carry, take SF, ZF and PF from the count n - 32; a plain rotate from n mod 32.
template <unsigned N, class C>
ZEK_INLINE uint32_t BitOperation(C& c, uint32_t d, uint32_t n) {
  if constexpr (N == kCneg) {
    if (n & 1u) {
      const uint32_t r = 0u - d;
      FlagsNegate(c, d, r);
      return r;
    }
    FlagsBits(c, 0, 0);
    return d;
  } else if constexpr (N == kSar || N == kShl || N == kShr) {
    if (n - 1u < 31u) {
      uint32_t r, out;
      if constexpr (N == kSar) {
        r = static_cast<uint32_t>(static_cast<int32_t>(d) >> n);
        out = (d >> (n - 1)) & 1u;
      } else if constexpr (N == kShl) {
        r = d << n;
        out = (d >> (32 - n)) & 1u;
      } else {
        r = d >> n;
        out = (d >> (n - 1)) & 1u;
      }
      FlagsBits(c, r, out);
      return r;
    }
    // Counts of 0 and of 32 or more leave D as it is.
    FlagsBits(c, n - 32u, n == 0 ? kCF : 0u);
    return d;
  } else if constexpr (N == kRol || N == kRor) {
    const unsigned k = n & 31u;
    // Shifts rather than std::rotl/rotr, whose count is int in one standard library and
    // unsigned in another; compilers turn this into one rotate.
    const uint32_t r = k == 0      ? d
                       : N == kRol ? (d << k) | (d >> (32u - k))
                                   : (d >> k) | (d << (32u - k));
    const uint32_t carry = k == 0 ? 0u : N == kRol ? r & 1u : r >> 31;
    FlagsBits(c, k, carry);
    return r;
  } else {
    static_assert(N == kRcl || N == kRcr, "not a bit operation");
    const unsigned steps = CarryRotateSteps(n);
    const unsigned left = N == kRcl ? steps : (33u - steps) % 33u;
    const uint64_t x = RotateLeft33((uint64_t{CarryFlag(c)} << 32) | d, left);
    FlagsBits(c, n - 32u, static_cast<uint32_t>(x >> 32));
    return static_cast<uint32_t>(x);
  }
}

// Register forms: R[H] changes, R[L] holds the count (the old value when H = L).
template <unsigned Op, class C>
ZEK_INLINE bool ShiftStep(C& c) {
  static_assert(Op >= kCneg && Op <= kRcr);
  uint32_t* const r = c.m.R;
  const uint32_t h = FieldH(c);
  const uint32_t l = FieldL(c);
  Advance(c, 2);
  r[h] = BitOperation<Op>(c, r[h], r[l]);
  return true;
}

// Selector operations on R[l] with operand v; false on a stack fault, which changes nothing.
// Stack accesses follow the memory fault rule: an address may be at most the limit.

template <class C>
ZEK_INLINE bool SelectPush(C& c, uint32_t v) {
  const uint32_t slot = c.m.S[kSP] + 4;
  if (!Allowed(c, slot)) return false;
  StoreMem<4>(c, slot, v);
  c.m.S[kSP] = slot;
  return true;
}

template <class C>
ZEK_INLINE void SelectCmpSp(C& c, uint32_t v) {
  const uint32_t sp = c.m.S[kSP];
  FlagsSub(c, sp, v, 0, sp - v);
}

template <class C>
ZEK_INLINE void SelectAddSp(C& c, uint32_t v) {
  const uint32_t sp = c.m.S[kSP];
  c.m.S[kSP] = sp + v;
  FlagsAdd(c, sp, v, 0, sp + v);
}

template <class C>
ZEK_INLINE void SelectSubSp(C& c, uint32_t v) {
  const uint32_t sp = c.m.S[kSP];
  c.m.S[kSP] = sp - v;
  FlagsSub(c, sp, v, 0, sp - v);
}

// A pop reads at S0 and then lowers it; S0 = 0..3 wraps to near 0xFFFFFFFF.
template <class C>
ZEK_INLINE bool SelectPop(C& c, uint32_t l) {
  const uint32_t sp = c.m.S[kSP];
  if (!Allowed(c, sp)) return false;
  const uint32_t word = Load32(c.mem + sp);
  c.m.S[kSP] = sp - 4;
  c.m.R[l] = word;
  return true;
}

template <class C>
ZEK_INLINE bool SelectXchgTop(C& c, uint32_t l) {
  const uint32_t sp = c.m.S[kSP];
  if (!Allowed(c, sp)) return false;
  const uint32_t word = Load32(c.mem + sp);
  StoreMem<4>(c, sp, c.m.R[l]);
  c.m.R[l] = word;
  return true;
}

template <class C>
ZEK_INLINE bool SelectPeek(C& c, uint32_t l) {
  const uint32_t sp = c.m.S[kSP];
  if (!Allowed(c, sp)) return false;
  c.m.R[l] = Load32(c.mem + sp);
  return true;
}

template <class C>
ZEK_INLINE void SelectXchgSp(C& c, uint32_t l) {
  const uint32_t t = c.m.S[kSP];
  c.m.S[kSP] = c.m.R[l];
  c.m.R[l] = t;
}

// 0x69 (operand R[L], count 1) and the immediate forms 0xA9, 0xE9 (4..7 do nothing there), for
// selector H known when the step is compiled.
template <unsigned Op, unsigned H, class C>
ZEK_INLINE bool SelectorStepOn(C& c) {
  static_assert(H < 16);
  constexpr bool kRegister = Op == 0x69;
  const uint32_t l = FieldL(c);
  const uint32_t v = kRegister ? c.m.R[l] : FormImmediate<Op>(c);
  const uint32_t n = kRegister ? 1u : v;  // count of the bit operations
  uint32_t& reg = c.m.R[l];
  Advance(c, OpLength(Op));
  bool ok = true;
  if constexpr (H == kPush) {
    ok = SelectPush(c, v);
  } else if constexpr (H == kCmpSp) {
    SelectCmpSp(c, v);
  } else if constexpr (H == kAddSp) {
    SelectAddSp(c, v);
  } else if constexpr (H == kSubSp) {
    SelectSubSp(c, v);
  } else if constexpr (H == kPop) {
    if constexpr (kRegister) ok = SelectPop(c, l);
  } else if constexpr (H == kXchgTop) {
    if constexpr (kRegister) ok = SelectXchgTop(c, l);
  } else if constexpr (H == kPeek) {
    if constexpr (kRegister) ok = SelectPeek(c, l);
  } else if constexpr (H == kXchgSp) {
    if constexpr (kRegister) SelectXchgSp(c, l);
  } else {
    reg = BitOperation<H>(c, reg, n);
  }
  // A stack fault changed nothing: the address that failed is the push's slot or S0.
  if (ZEK_UNLIKELY(!ok)) {
    const uint32_t sp = c.m.S[kSP];
    return Fault(c, static_cast<uint32_t>(c.pc) - OpLength(Op), H == kPush ? sp + 4 : sp);
  }
  return true;
}

template <unsigned Op, class C>
ZEK_INLINE bool SelectorStep(C& c) {
  switch (FieldH(c)) {
    case kPush: return SelectorStepOn<Op, kPush>(c);
    case kCmpSp: return SelectorStepOn<Op, kCmpSp>(c);
    case kAddSp: return SelectorStepOn<Op, kAddSp>(c);
    case kSubSp: return SelectorStepOn<Op, kSubSp>(c);
    case kPop: return SelectorStepOn<Op, kPop>(c);
    case kXchgTop: return SelectorStepOn<Op, kXchgTop>(c);
    case kPeek: return SelectorStepOn<Op, kPeek>(c);
    case kXchgSp: return SelectorStepOn<Op, kXchgSp>(c);
    case kCneg: return SelectorStepOn<Op, kCneg>(c);
    case kSar: return SelectorStepOn<Op, kSar>(c);
    case kShl: return SelectorStepOn<Op, kShl>(c);
    case kShr: return SelectorStepOn<Op, kShr>(c);
    case kRol: return SelectorStepOn<Op, kRol>(c);
    case kRor: return SelectorStepOn<Op, kRor>(c);
    case kRcl: return SelectorStepOn<Op, kRcl>(c);
    default: return SelectorStepOn<Op, kRcr>(c);
  }
}

}  // namespace zek
