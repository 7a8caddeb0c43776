// Machine memory as one memory object, where the host allows it (see MemoryViews in machine.h).
#pragma once

#include <cstdint>

#include "core/machine.h"

namespace zek {

// Maps zeroed memory for a machine with this limit into v: the plain view with limit +
// kBufferSlack bytes from machine address 0, which it returns. Null, with nothing mapped, where
// the host has no such object or refuses it.
uint8_t* MapMachineMemory(MemoryViews& v, uint32_t limit);

// The guarded view of the memory in v (mapped on the first call): machine address 0 in it, or
// null where there is none or the system refuses it.
uint8_t* MapGuardedView(MemoryViews& v, uint32_t limit);

}  // namespace zek
