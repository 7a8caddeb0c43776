// Packed nibble and byte lane arithmetic.
#pragma once

#include "core/cpu.h"

namespace zek {

// Placeholder until the family is written: behaves as a no-op of the instruction's length.
template <unsigned Op>
ZEK_INLINE bool PackedStep(Cpu& c) {
  return Advance(c, Op >= 0xC0 ? 6 : Op >= 0x80 ? 4 : 2);
}

// Placeholder until the family is written: behaves as a no-op of the instruction's length.
template <unsigned Op>
ZEK_INLINE bool PackedImmStep(Cpu& c) {
  return Advance(c, Op >= 0xC0 ? 6 : Op >= 0x80 ? 4 : 2);
}

}  // namespace zek
