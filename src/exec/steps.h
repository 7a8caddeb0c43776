// Every instruction step, for both execution loops: the family headers, and the two steps that
// belong to no family.
#pragma once

#include "exec/alu.h"
#include "exec/branch.h"
#include "exec/cpu.h"
#include "exec/flag_state.h"
#include "exec/packed.h"
#include "exec/shift_stack.h"
#include "exec/shuffle.h"
#include "exec/transfer.h"
#include "exec/trap.h"

namespace zek {

// Undefined opcodes are 2-byte no-ops wherever they lie in the map.
template <unsigned Op, class C>
ZEK_INLINE bool UndefinedStep(C& c) {
  return Advance(c, 2);
}

// The halt leaves the PC at itself; the guard area's 0xFF bytes make runaway code land here.
template <unsigned Op, class C>
ZEK_INLINE bool HaltStep(C& c) {
  return Halt(c);
}

}  // namespace zek
