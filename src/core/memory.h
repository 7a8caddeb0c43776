// Machine memory mapped twice from one memory object, where the host allows it (see MemoryViews
// in machine.h).
#pragma once

#include <cstdint>

#include "core/machine.h"

namespace zek {

// Maps zeroed memory for a machine with this limit into v: the plain view with limit +
// kBufferSlack bytes from machine address 0 (returned), and the guarded view, machine address 0
// at *guarded. Null, with nothing mapped, where the host has no such mapping or refuses it.
uint8_t* MapMachineMemory(MemoryViews& v, uint32_t limit, uint8_t** guarded);

}  // namespace zek
