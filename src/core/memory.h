// Machine memory as one memory object, where the host allows it (see MemoryViews in machine.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/machine.h"

namespace zek {

// Maps zeroed memory for a machine with this limit into v: the plain view with limit +
// kBufferSlack bytes from machine address 0, which it returns. Null, with nothing mapped, where
// the host has no such object or refuses it, and for machines of more than 32 MiB.
uint8_t* MapMachineMemory(MemoryViews& v, uint32_t limit);

// Copies up to `count` bytes of the open file `fd` from its offset `from` into machine memory at
// address `at` through the memory object of v, without faulting its pages in one at a time (the
// file's position does not move). Returns the bytes copied: fewer at the file's end or where the
// system refuses (the caller reads the rest), 0 where v has no memory object.
size_t CopyFromFile(MemoryViews& v, int fd, uint64_t from, uint32_t at, size_t count);

// Closes the memory object once machine memory is in it (the views keep it).
void CloseObject(MemoryViews& v);

// The guarded view of the memory in v (mapped on the first call): machine address 0 in it, or
// null where there is none or the system refuses it.
uint8_t* MapGuardedView(MemoryViews& v, uint32_t limit);

}  // namespace zek
