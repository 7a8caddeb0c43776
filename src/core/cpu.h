// The execution loop's private view of the machine and the helpers every instruction step uses.
//
// A step is `template <unsigned Op> bool FamilyStep(Cpu& c)`: it decodes the instruction at c.pc,
// checks its accesses, performs it and leaves c.pc at the next instruction. It returns true to go
// on, or false to end the run with c.exitCode, c.pc then being the value stored into S2.
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "core/flags.h"
#include "core/machine.h"

#define ZEK_INLINE inline __attribute__((always_inline))
#define ZEK_LIKELY(x) __builtin_expect(!!(x), 1)
#define ZEK_UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace zek {

// PC, memory base and limit live here (in registers) for the whole run; S2 is written only at exit.
struct Cpu {
  MachineState& m;
  uint8_t* const mem;
  const uint32_t limit;
  uint32_t pc;
  uint32_t exitCode;
};

// Instruction fields at c.pc. Fetch is unchecked: every PC lies within the buffer.
ZEK_INLINE uint32_t OperandByte(const Cpu& c) { return c.mem[c.pc]; }
ZEK_INLINE uint32_t FieldH(const Cpu& c) { return c.mem[c.pc] >> 4; }
ZEK_INLINE uint32_t FieldL(const Cpu& c) { return c.mem[c.pc] & 15u; }
ZEK_INLINE uint32_t Imm16(const Cpu& c) { return Load16(c.mem + c.pc + 2); }
ZEK_INLINE uint32_t SImm16(const Cpu& c) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(Load16(c.mem + c.pc + 2))));
}
ZEK_INLINE uint32_t Imm32(const Cpu& c) { return Load32(c.mem + c.pc + 2); }

// Immediate of a displacement or operand form: none (2-byte), sign-extended imm16 (4), imm32 (6).
template <unsigned Op>
ZEK_INLINE uint32_t FormImmediate(const Cpu& c) {
  if constexpr (Op >= 0xC0) return Imm32(c);
  else if constexpr (Op >= 0x80) return SImm16(c);
  else return 0;
}

// The one check of the memory fault rule: an access or target may start at any a <= limit.
ZEK_INLINE bool Allowed(const Cpu& c, uint32_t a) { return a <= c.limit; }

ZEK_INLINE bool Advance(Cpu& c, uint32_t length) {
  c.pc += length;
  return true;
}

// Ends the run as a memory fault. The step has already set c.pc to what S2 must receive.
ZEK_INLINE bool Fault(Cpu& c) {
  c.exitCode = 0;
  return false;
}

ZEK_INLINE bool Exit(Cpu& c, uint32_t code) {
  c.exitCode = code;
  return false;
}

ZEK_INLINE uint32_t& Flags(Cpu& c) { return c.m.S[kFlags]; }

}  // namespace zek
