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

#include <array>
#include <bit>
#include <cstdint>

#include "core/cpu.h"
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

// Flag bytes of the bit operations (OF is never tracked).

// 0 - D: CF unless D was 0, AF when the low nibble of D is not 0.
constexpr uint8_t NegateFlags(uint32_t d, uint32_t r) {
  return SubFlags(0, d, 0, r);
}

// A shift by 1..31: the result's SF, ZF, PF and the last bit shifted out.
constexpr uint8_t ShiftFlags(uint32_t r, uint32_t carry) {
  return static_cast<uint8_t>(ResultFlags(r) | carry);
}

// Shifts by 0 or 32 and more, and every rotate through carry: SF, ZF and PF of the count n - 32,
// with the given CF.
constexpr uint8_t CountFlags(uint32_t n, uint32_t carry) {
  return static_cast<uint8_t>(ResultFlags(n - 32u) | carry);
}

// Plain rotates: SF, ZF and PF of c = n mod 32, with the given CF.
constexpr uint8_t RotateFlags(uint32_t c, uint32_t carry) {
  return static_cast<uint8_t>(ResultFlags(c) | carry);
}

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
// D and records the flags in s1.
template <unsigned N>
ZEK_INLINE uint32_t BitOperation(uint32_t d, uint32_t n, uint32_t& s1) {
  if constexpr (N == kCneg) {
    if (n & 1u) {
      const uint32_t r = 0u - d;
      RecordFlags(s1, NegateFlags(d, r), false);
      return r;
    }
    RecordFlags(s1, ResultFlags(0), false);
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
      RecordFlags(s1, ShiftFlags(r, out), false);
      return r;
    }
    // Counts of 0 and of 32 or more leave D as it is.
    RecordFlags(s1, CountFlags(n, n == 0 ? kCF : 0), false);
    return d;
  } else if constexpr (N == kRol || N == kRor) {
    const unsigned c = n & 31u;
    const uint32_t r =
        N == kRol ? std::rotl(d, static_cast<int>(c)) : std::rotr(d, static_cast<int>(c));
    const uint32_t carry = c == 0 ? 0u : N == kRol ? r & 1u : r >> 31;
    RecordFlags(s1, RotateFlags(c, carry), false);
    return r;
  } else {
    static_assert(N == kRcl || N == kRcr, "not a bit operation");
    const unsigned steps = CarryRotateSteps(n);
    const unsigned left = N == kRcl ? steps : (33u - steps) % 33u;
    const uint64_t x = RotateLeft33((uint64_t{(s1 >> 8) & 1u} << 32) | d, left);
    RecordFlags(s1, CountFlags(n, static_cast<uint32_t>(x >> 32)), false);
    return static_cast<uint32_t>(x);
  }
}

// Register forms: R[H] changes, R[L] holds the count (the old value when H = L).
template <unsigned Op>
ZEK_INLINE bool ShiftStep(Cpu& c) {
  static_assert(Op >= kCneg && Op <= kRcr);
  uint32_t* const r = c.m.R;
  const uint32_t h = FieldH(c);
  const uint32_t l = FieldL(c);
  Advance(c, 2);
  r[h] = BitOperation<Op>(r[h], r[l], Flags(c));
  return true;
}

// One selector operation on R[l] with operand v; false on a stack fault, which changes nothing.
// Stack accesses follow the memory fault rule: an address may be at most the limit.
using SelectorOp = bool (*)(MachineState& m, uint8_t* mem, uint32_t limit, uint32_t l, uint32_t v);

inline bool SelectPush(MachineState& m, uint8_t* mem, uint32_t limit, uint32_t, uint32_t v) {
  const uint32_t slot = m.S[kSP] + 4;
  if (slot > limit) return false;
  Store32(mem + slot, v);
  m.S[kSP] = slot;
  return true;
}

inline bool SelectCmpSp(MachineState& m, uint8_t*, uint32_t, uint32_t, uint32_t v) {
  const uint32_t sp = m.S[kSP];
  RecordFlags(m.S[kFlags], SubFlags(sp, v, 0, sp - v), true);
  return true;
}

inline bool SelectAddSp(MachineState& m, uint8_t*, uint32_t, uint32_t, uint32_t v) {
  const uint32_t sp = m.S[kSP];
  m.S[kSP] = sp + v;
  RecordFlags(m.S[kFlags], AddFlags(sp, v, 0, sp + v), true);
  return true;
}

inline bool SelectSubSp(MachineState& m, uint8_t*, uint32_t, uint32_t, uint32_t v) {
  const uint32_t sp = m.S[kSP];
  m.S[kSP] = sp - v;
  RecordFlags(m.S[kFlags], SubFlags(sp, v, 0, sp - v), true);
  return true;
}

// A pop reads at S0 and then lowers it; S0 = 0..3 wraps to near 0xFFFFFFFF.
inline bool SelectPop(MachineState& m, uint8_t* mem, uint32_t limit, uint32_t l, uint32_t) {
  const uint32_t sp = m.S[kSP];
  if (sp > limit) return false;
  const uint32_t word = Load32(mem + sp);
  m.S[kSP] = sp - 4;
  m.R[l] = word;
  return true;
}

inline bool SelectXchgTop(MachineState& m, uint8_t* mem, uint32_t limit, uint32_t l, uint32_t) {
  const uint32_t sp = m.S[kSP];
  if (sp > limit) return false;
  const uint32_t word = Load32(mem + sp);
  Store32(mem + sp, m.R[l]);
  m.R[l] = word;
  return true;
}

inline bool SelectPeek(MachineState& m, uint8_t* mem, uint32_t limit, uint32_t l, uint32_t) {
  const uint32_t sp = m.S[kSP];
  if (sp > limit) return false;
  m.R[l] = Load32(mem + sp);
  return true;
}

inline bool SelectXchgSp(MachineState& m, uint8_t*, uint32_t, uint32_t l, uint32_t) {
  const uint32_t t = m.S[kSP];
  m.S[kSP] = m.R[l];
  m.R[l] = t;
  return true;
}

inline bool SelectNothing(MachineState&, uint8_t*, uint32_t, uint32_t, uint32_t) {
  return true;
}

// A bit operation on R[l]; with UnitCount the count is 1 (0x69), otherwise the operand.
template <unsigned N, bool UnitCount>
bool SelectBits(MachineState& m, uint8_t*, uint32_t, uint32_t l, uint32_t v) {
  m.R[l] = BitOperation<N>(m.R[l], UnitCount ? 1u : v, m.S[kFlags]);
  return true;
}

// Tables by H: 0x69 (operand R[L], count 1) and the immediate forms 0xA9, 0xE9.
// clang-format off
template <bool Register>
inline constexpr std::array<SelectorOp, 16> kSelectorTable = {
  SelectPush,                                 //  0
  SelectCmpSp,                                //  1
  SelectAddSp,                                //  2
  SelectSubSp,                                //  3
  Register ? SelectPop : SelectNothing,       //  4
  Register ? SelectXchgTop : SelectNothing,   //  5
  Register ? SelectPeek : SelectNothing,      //  6
  Register ? SelectXchgSp : SelectNothing,    //  7
  SelectBits<kCneg, Register>,                //  8
  SelectBits<kSar, Register>,                 //  9
  SelectBits<kShl, Register>,                 // 10
  SelectBits<kShr, Register>,                 // 11
  SelectBits<kRol, Register>,                 // 12
  SelectBits<kRor, Register>,                 // 13
  SelectBits<kRcl, Register>,                 // 14
  SelectBits<kRcr, Register>,                 // 15
};
// clang-format on

template <unsigned Op>
ZEK_INLINE bool SelectorStep(Cpu& c) {
  constexpr bool kRegister = Op == 0x69;
  const uint32_t h = FieldH(c);
  const uint32_t l = FieldL(c);
  const uint32_t v = kRegister ? c.m.R[l] : FormImmediate<Op>(c);
  Advance(c, OpLength(Op));
  if (ZEK_UNLIKELY(!kSelectorTable<kRegister>[h](c.m, c.mem, c.limit, l, v))) return Fault(c);
  return true;
}

}  // namespace zek
