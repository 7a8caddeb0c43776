// Traps: a call through the program's trap table, or an exit to the host with the trap number.
//
// The trap table is 256 words at S3 (S3 = 0: no table); entry n holds the handler of trap n, 0
// for none. A trap without a handler ends the run with exit code n and S2 just past the trap, so
// the host resumes with the next instruction. A handler is entered like a call: the address past
// the trap is pushed, and the ordinary return brings it back. No trap touches the flags.
#pragma once

#include <cstdint>

#include "exec/cpu.h"

namespace zek {

// 0x3E keeps R0, 0x7E sets R0 = 0, 0xBE R0 = sign-extended imm16, 0xFE R0 = imm32; the operand
// byte is the trap number. R0 is loaded first and stays loaded on every way out.
template <unsigned Op, class C>
ZEK_INLINE bool TrapStep(C& c) {
  constexpr uint32_t kLength = Op >= 0xC0 ? 6 : Op >= 0x80 ? 4 : 2;
  static_assert(Op == 0x3E || Op == 0x7E || Op == 0xBE || Op == 0xFE, "not a trap");

  const uint32_t p = static_cast<uint32_t>(c.pc);
  const uint32_t n = OperandByte(c);
  if constexpr (Op != 0x3E) c.m.R[0] = FormImmediate<Op>(c);  // 0 for 0x7E
  const uint32_t next = p + kLength;
  c.pc = next;  // exits and faults alike leave S2 past the trap

  const uint32_t table = c.m.S[kTrapBase];
  if (table == 0) return Exit(c, n);
  const uint32_t entry = table + 4 * n;
  if (!Allowed(c, entry)) return Fault(c, p, entry);
  const uint32_t handler = Load32(c.mem + entry);
  if (handler == 0) return Exit(c, n);
  if (!Allowed(c, handler)) return Fault(c, p, handler);
  const uint32_t slot = c.m.S[kSP] + 4;
  if (!Allowed(c, slot)) return Fault(c, p, slot);
  c.m.S[kSP] = slot;
  StoreMem<4>(c, slot, next);
  c.pc = handler;
  return true;
}

}  // namespace zek
