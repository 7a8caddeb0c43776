// Translated code on guarded memory (MemoryViews in core/machine.h): accesses run without a
// compare with the limit, and one that reaches the inaccessible page past the limit faults. The
// fault handler finds the faulting host instruction among the access sites of the code cache and
// resumes at that machine instruction's exit to the interpreter, which then does what the
// compare's failure would have done: it faults exactly, or completes a legal access that starts
// at or below the limit and runs past it through the plain view. Every other fault goes on to
// the handler that was there before (or the system's default), so real crashes still crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/machine.h"

namespace zek::jit {

// A host instruction of the cache that accesses guarded memory, and where code resumes when it
// faults; both are addresses where code runs.
struct FaultSite {
  uintptr_t at;
  uintptr_t resume;
};

// Before translated code runs on m: maps m's guarded view where its memory allows one, after
// installing the fault handler (once for the process); without the handler there is no view.
void AttachGuardedView(MachineState& m);

// Whether translated code for m runs on its guarded view.
bool UseGuard(const MachineState& m);

// The memory translated code addresses with r15.
inline uint8_t* TranslatedBase(const MachineState& m) {
  return UseGuard(m) ? m.guarded : m.memory;
}

// The reservation of the machine whose translated code runs now (faults elsewhere are foreign).
void SetGuardedRegion(const MachineState& m);

// The sites of one block, ascending and above those added before; all dropped with the cache.
void AddFaultSites(const FaultSite* sites, size_t count);
void ClearFaultSites();

// Faults of translated code taken through the guard since the last reset.
uint64_t GuardFaults();
void ResetGuardFaults();

// The code map, one byte per 64-byte granule: `size()` granules in use and zero bytes after them
// up to `reach` granules. A store in guarded code reads the map before its address is known to be
// inside machine memory, so there the map reaches over every 32-bit address. calloc: pages no
// one writes cost nothing.
// A map that is large enough already is kept, with its used part cleared (nothing writes past
// it), so that a new run on the same machine maps and faults in no new pages.
struct CodeMapBytes {
  uint8_t* bytes = nullptr;
  size_t used = 0;
  size_t capacity = 0;
  CodeMapBytes() = default;
  CodeMapBytes(const CodeMapBytes&) = delete;
  CodeMapBytes& operator=(const CodeMapBytes&) = delete;
  ~CodeMapBytes() { std::free(bytes); }
  void assign(size_t granules, size_t reach) {
    const size_t want = reach > granules ? reach : granules;
    if (bytes && capacity >= want && capacity <= 2 * want) {
      std::memset(bytes, 0, used);
      used = granules;
      return;
    }
    std::free(bytes);
    bytes = static_cast<uint8_t*>(std::calloc(want, 1));
    capacity = bytes ? want : 0;
    used = bytes ? granules : 0;
  }
  size_t size() const { return used; }
  uint8_t* data() { return bytes; }
  uint8_t* begin() { return bytes; }
  uint8_t* end() { return bytes + used; }
  uint8_t& operator[](size_t i) { return bytes[i]; }
};

// The granules a guarded store may read: one per 64 bytes of the 32-bit address range.
inline constexpr size_t kGuardedMapReach = (size_t{1} << 32) >> 6;

}  // namespace zek::jit
