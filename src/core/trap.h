// Traps: calls through the program's trap table, or exits to the host.
#pragma once

#include "core/cpu.h"

namespace zek {

// Placeholder until the family is written: behaves as a no-op of the instruction's length.
template <unsigned Op>
ZEK_INLINE bool TrapStep(Cpu& c) {
  return Advance(c, Op >= 0xC0 ? 6 : Op >= 0x80 ? 4 : 2);
}

}  // namespace zek
