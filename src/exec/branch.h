// Branches, calls, returns and conditional moves.
//
// Order of effects shared by every jump and call at P with next instruction N:
//   PC = N; read the target (through memory: check the pointer, then read it); a call checks its
//   slot S0 + 4 and stores N there whether or not it is taken; check the target; evaluate the
//   condition (counters decrement here); if it holds, PC = target and a call sets S0 = slot.
// Every check precedes the condition, so a faulting instruction decrements no counter and leaves
// S2 = N.
#pragma once

#include <cstdint>

#include "exec/condition.h"
#include "exec/cpu.h"

namespace zek {

namespace branch_detail {

enum class Target : uint8_t {
  ShortBack,     // P - 2*L
  ShortForward,  // P + 4 + 2*L
  Absolute,      // R[L], zero-extended imm16, imm32
  Relative,      // P + R[L], P + sign-extended imm16, P + imm32
  Pointer,       // word at R[L] (+ sign-extended imm16 or imm32)
};

struct Shape {
  Target target;
  bool call;
  bool conditionByte;  // the whole operand byte; otherwise the basic condition in H
};

// 0x38/0x39 are the short branches. In the rows 0x78, 0xB8 and 0xF8 the low three bits choose:
// 0 absolute jump, 1 relative jump, 2 absolute call, 3 relative call, 4 pointer jump, 5 pointer
// call; the immediate rows take a condition byte except in their pointer forms.
constexpr Shape ShapeOf(unsigned op) {
  if (op == 0x38) return {Target::ShortBack, false, false};
  if (op == 0x39) return {Target::ShortForward, false, false};
  const unsigned k = op & 7u;
  const Target t = k >= 4 ? Target::Pointer : (k & 1u) ? Target::Relative : Target::Absolute;
  return {t, k == 2 || k == 3 || k == 5, op >= 0x80 && k < 4};
}

constexpr uint32_t LengthOf(unsigned op) {
  return op >= 0xC0 ? 6 : op >= 0x80 ? 4 : 2;
}

}  // namespace branch_detail

// Stands for "the condition as encoded" where a step takes a known basic condition.
inline constexpr unsigned kAnyCondition = 16;

// How a jump or call ended: a fault ends the run; otherwise the PC is the next instruction or the
// target.
enum class Outcome : uint8_t { kFault, kNext, kTaken };

// The jump or call at c.pc. K < 16: its condition is known to be basic condition K.
template <unsigned Op, unsigned K, class C>
ZEK_INLINE Outcome BranchWith(C& c) {
  using branch_detail::Target;
  constexpr branch_detail::Shape kShape = branch_detail::ShapeOf(Op);
  constexpr uint32_t kLength = branch_detail::LengthOf(Op);

  const uint32_t p = static_cast<uint32_t>(c.pc);
  const uint32_t operand = OperandByte(c);
  const uint32_t l = operand & 15u;
  const uint32_t cond = kShape.conditionByte ? operand : operand >> 4;
  const uint32_t n = p + kLength;

  uint32_t t;
  if constexpr (kShape.target == Target::ShortBack) {
    t = p - 2 * l;
  } else if constexpr (kShape.target == Target::ShortForward) {
    t = p + 4 + 2 * l;
  } else if constexpr (kShape.target == Target::Absolute) {
    if constexpr (kLength == 2) {
      t = c.m.R[l];
    } else if constexpr (kLength == 4) {
      t = Imm16(c);
    } else {
      t = Imm32(c);
    }
  } else if constexpr (kShape.target == Target::Relative) {
    t = p + (kLength == 2 ? c.m.R[l] : FormImmediate<Op>(c));
  } else {
    const uint32_t a = c.m.R[l] + FormImmediate<Op>(c);
    c.pc = n;
    if (!Allowed(c, a)) return Fault(c, p, a), Outcome::kFault;
    // Read before a call's slot store, so a pointer to the slot yields the old word.
    t = Load32(c.mem + a);
  }
  c.pc = n;

  uint32_t slot = 0;
  if constexpr (kShape.call) {
    slot = c.m.S[kSP] + 4;
    if (!Allowed(c, slot)) return Fault(c, p, slot), Outcome::kFault;
    StoreMem<4>(c, slot, n);
  }
  if (!Allowed(c, t)) return Fault(c, p, t), Outcome::kFault;
  if constexpr (K == kAnyCondition) {
    if (!ConditionHolds(c, cond)) return Outcome::kNext;
  } else {
    if (!BasicHolds<K>(c)) return Outcome::kNext;
  }
  c.pc = t;
  if constexpr (kShape.call) c.m.S[kSP] = slot;
  return Outcome::kTaken;
}

template <unsigned Op, class C>
ZEK_INLINE bool BranchStep(C& c) {
  return BranchWith<Op, kAnyCondition>(c) != Outcome::kFault;
}

// The same jump or call when its condition (H, or a condition byte below 16) is known to be the
// basic condition K: the fast loop picks one of these per condition and dispatches from each
// outcome on its own, so the PC stays a prediction rather than a selected value.
template <unsigned Op, unsigned K, class C>
ZEK_INLINE Outcome BranchStepOn(C& c) {
  return BranchWith<Op, K>(c);
}

// 0x3A: return on a condition byte. The stack test comes before any read; S0 then lies between 4
// and limit + 4, so the word read at S0 stays within the guard area.
template <unsigned Op, class C>
ZEK_INLINE bool ReturnStep(C& c) {
  const uint32_t p = static_cast<uint32_t>(c.pc);
  const uint32_t cond = OperandByte(c);
  c.pc += 2;
  const uint32_t sp = c.m.S[kSP];
  if (!Allowed(c, sp - 4)) return Fault(c, p, sp - 4);
  const uint32_t t = Load32(c.mem + sp);
  if (!Allowed(c, t)) return Fault(c, p, t);
  if (!ConditionHolds(c, cond)) return true;
  c.pc = t;
  c.m.S[kSP] = sp - 4;
  return true;
}

// 0x68, 0xA8, 0xE8: R[L] = 0, sign-extended imm16 or imm32 when basic condition H holds. With
// condition 0 these are the plain constant loads.
template <unsigned Op, class C>
ZEK_INLINE bool MoveStep(C& c) {
  const uint32_t operand = OperandByte(c);
  const uint32_t value = FormImmediate<Op>(c);
  c.pc += branch_detail::LengthOf(Op);
  // Condition 0, the plain constant load, is by far the most common.
  if (ZEK_LIKELY(operand < 16) || ConditionHolds(c, operand >> 4)) c.m.R[operand & 15u] = value;
  return true;
}

}  // namespace zek
