// The execution loop's private view of the machine and the helpers every instruction step uses.
//
// A step is `template <unsigned Op, class C> bool FamilyStep(C& c)`: it decodes the instruction at
// c.pc, checks its accesses, performs it and leaves c.pc at the next instruction. It returns true
// to go on, or false to end the run with c.exit, c.pc then being the value stored into S2.
//
// C is a CpuT over a flag policy (exec/flag_state.h): the same step code runs in the fast loop,
// which keeps the flags lazily, and in the reference loop, which updates S1 at every step.
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "core/machine.h"
#include "exec/flags.h"
#include "exec/run.h"
#include "exec/store.h"

#define ZEK_LIKELY(x) __builtin_expect(!!(x), 1)
#define ZEK_UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace zek {

// PC, memory base and limit live here (in registers) for the whole run; S2 is written only at exit.
// The PC is a 32-bit machine address held in a 64-bit variable: it never exceeds the buffer, so
// adding an instruction length cannot wrap, and fetches index memory with it directly.
template <class F>
struct CpuT {
  MachineState& m;
  uint8_t* const mem;
  const uint32_t limit;
  uint64_t pc;
  RunExit exit;  // why the run ended; its pc is filled in on the way out
  F flags;       // the flag policy's private state
};

// Instruction fields at c.pc. Fetch is unchecked: every PC lies within the buffer.
template <class C>
ZEK_INLINE uint32_t OperandByte(const C& c) {
  return c.mem[c.pc];
}
template <class C>
ZEK_INLINE uint32_t FieldH(const C& c) {
  return c.mem[c.pc] >> 4;
}
template <class C>
ZEK_INLINE uint32_t FieldL(const C& c) {
  return c.mem[c.pc] & 15u;
}
template <class C>
ZEK_INLINE uint32_t Imm16(const C& c) {
  return Load16(c.mem + c.pc + 2);
}
template <class C>
ZEK_INLINE uint32_t SImm16(const C& c) {
  return static_cast<uint32_t>(
      static_cast<int32_t>(static_cast<int16_t>(Load16(c.mem + c.pc + 2))));
}
template <class C>
ZEK_INLINE uint32_t Imm32(const C& c) {
  return Load32(c.mem + c.pc + 2);
}

// Immediate of a displacement or operand form: none (2-byte), sign-extended imm16 (4), imm32 (6).
template <unsigned Op, class C>
ZEK_INLINE uint32_t FormImmediate(const C& c) {
  if constexpr (Op >= 0xC0)
    return Imm32(c);
  else if constexpr (Op >= 0x80)
    return SImm16(c);
  else
    return 0;
}

// The one check of the memory fault rule: an access or target may start at any a <= limit.
// Faults are rare: the hint keeps every step's common path in line.
template <class C>
ZEK_INLINE bool Allowed(const C& c, uint32_t a) {
  return ZEK_LIKELY(a <= c.limit);
}

template <class C>
ZEK_INLINE bool Advance(C& c, uint32_t length) {
  c.pc += length;
  return true;
}

// Ends the run as a memory fault of the instruction at `at` on `address` (an access or a target).
// The step has already set c.pc to what S2 must receive.
template <class C>
ZEK_INLINE bool Fault(C& c, uint32_t at, uint32_t address) {
  c.exit = RunExit{ExitKind::Fault, 0, 0, at, address};
  return false;
}

// Ends the run with a trap to the host.
template <class C>
ZEK_INLINE bool Exit(C& c, uint32_t code) {
  c.exit = RunExit{ExitKind::Trap, code, 0, 0, 0};
  return false;
}

template <class C>
ZEK_INLINE bool Halt(C& c) {
  c.exit = RunExit{ExitKind::Halt, 0, 0, 0, 0};
  return false;
}

}  // namespace zek
