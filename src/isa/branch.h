// Branches, calls, returns, conditional moves and the conditions they share.
#pragma once

#include "core/cpu.h"

namespace zek {

// Placeholder until the family is written: behaves as a no-op of the instruction's length.
template <unsigned Op>
ZEK_INLINE bool BranchStep(Cpu& c) {
  return Advance(c, Op >= 0xC0 ? 6 : Op >= 0x80 ? 4 : 2);
}

// Placeholder until the family is written: behaves as a no-op of the instruction's length.
template <unsigned Op>
ZEK_INLINE bool ReturnStep(Cpu& c) {
  return Advance(c, Op >= 0xC0 ? 6 : Op >= 0x80 ? 4 : 2);
}

// Placeholder until the family is written: behaves as a no-op of the instruction's length.
template <unsigned Op>
ZEK_INLINE bool MoveStep(Cpu& c) {
  return Advance(c, Op >= 0xC0 ? 6 : Op >= 0x80 ? 4 : 2);
}

}  // namespace zek
