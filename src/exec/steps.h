// Every instruction step, for both execution loops: the family headers, and the two steps that
// belong to no family.
#pragma once

#include "core/cpu.h"
#include "core/flag_state.h"
#include "core/trap.h"
#include "isa/alu.h"
#include "isa/branch.h"
#include "isa/packed.h"
#include "isa/shift_stack.h"
#include "isa/shuffle.h"
#include "isa/transfer.h"

namespace zek {

// Undefined opcodes are 2-byte no-ops wherever they lie in the map.
template <unsigned Op, class C>
ZEK_INLINE bool UndefinedStep(C& c) {
  return Advance(c, 2);
}

// The halt leaves the PC at itself; the guard area's 0xFF bytes make runaway code land here.
template <unsigned Op, class C>
ZEK_INLINE bool HaltStep(C& c) {
  return Exit(c, 0);
}

}  // namespace zek
