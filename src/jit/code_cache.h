// The code cache: one bounded region of host memory for translated code, never writable and
// executable at once. Where the host allows it (Linux), one memory object is mapped twice, a
// read+execute view where code runs and a read+write view where it is written; elsewhere pages
// are made writable only while code is emitted into them and are executable (and read-only)
// otherwise. The cache is flushed whole when full.
//
// Its head holds the entry trampoline, the shared exit and the constants translated code reads.
// While translated code runs, S1 is the word at the top of the host stack, and the bytes after
// it up to kFrameBytes are translated code's own (see emitter.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/machine.h"

namespace zek::jit {

inline constexpr size_t kCacheBytes = size_t{64} << 20;
inline constexpr int kFrameBytes = 56;
inline constexpr int kCodeEnd = 48;  // [rsp + 48]: the code-end bound while translated code runs

// Why translated code handed control back; the trampoline returns it with the PC.
enum ExitCode : uint32_t {
  kExitNext = 0,       // go on at pc
  kExitInterpret = 1,  // the interpreter runs the instruction at pc (a fault, a store into code)
  kExitFuel = 2,       // the instruction allowance ran out before the block at pc
  kExitStop = 3,       // a stop was requested; pc is the next instruction
};

// Indirect transfers (returns) look their target up here by PC before leaving for the
// dispatcher, which fills the table with the blocks it finds.
struct LookupEntry {
  uint32_t pc = 0xFFFFFFFFu;  // never a valid PC: translated code checks PCs against the limit
  uint32_t unused = 0;
  const void* code = nullptr;
};
static_assert(sizeof(LookupEntry) == 16);
inline constexpr uint32_t kLookupEntries = 4096;
inline uint32_t LookupIndex(uint32_t pc) {
  return pc & (kLookupEntries - 1);
}

struct CodeCache {
  uint8_t* base = nullptr;  // kCacheBytes, page aligned, where code runs
  ptrdiff_t alias = 0;      // the writable view's address minus base's; 0: one view
  size_t used = 0;          // bytes from base in use
  size_t head = 0;          // bytes of the head (trampoline, exit, constants)
  // Entry: runs the code at `code` on machine m with memory mem and *fuel in r14 (for counting
  // code the instructions to spend, for stoppable code the stop request's address); returns
  // (exit code << 32) | pc and leaves *fuel at what r14 holds then.
  uint64_t (*enter)(MachineState* m, uint8_t* mem, const void* code, int64_t* fuel) = nullptr;
  const uint8_t* exit = nullptr;       // translated code jumps here with eax = pc, edx = exit code
  const uint8_t* codeMap = nullptr;    // 8 bytes: address of the code map, read by stores
  const uint8_t* codeBits = nullptr;   // 8 bytes: address of the translated-byte bitmap
  const uint8_t* lookup = nullptr;     // 8 bytes: address of the lookup table
  const uint8_t* codeEnd = nullptr;    // 8 bytes: address of the bound below (see ResetCache)
  const uint8_t* withoutAF = nullptr;  // 256 bytes: each flag byte with AF cleared
};

extern CodeCache gCache;

// Where the byte of the cache at `at` (an address code runs at) is written.
inline uint8_t* Writable(const void* at) {
  return const_cast<uint8_t*>(static_cast<const uint8_t*>(at)) + gCache.alias;
}

// Maps the region (once) and writes the head for a code map at `map`, a bitmap of translated
// bytes at `bits`, a lookup table of kLookupEntries at `table` and `end`, an address no byte of
// a translation (or a watched range) lies at or above: the entry copies it into the frame, as it
// changes only while no translated code runs. False when the host refuses the memory.
bool ResetCache(const uint8_t* map, const uint8_t* bits, const LookupEntry* table,
                const uint32_t* end);

// Points the 5-byte jump at `site` to `to` (a chained exit) or back to the code after it. False
// when the page could not be made writable (the jump is unchanged).
bool PatchJump(uint8_t* site, const void* to);

// Makes [at, at + size) writable (and not executable) or executable (and not writable).
bool MakeWritable(uint8_t* at, size_t size);
bool MakeExecutable(uint8_t* at, size_t size);

}  // namespace zek::jit
