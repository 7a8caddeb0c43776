// The code cache: one bounded region of host memory for translated code, never writable and
// executable at once. Pages are made writable only while code is emitted into them and are
// executable (and read-only) otherwise. The cache is flushed whole when full.
//
// Its head holds the entry trampoline, the shared exit and the constants translated code reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/machine.h"

namespace zek::jit {

inline constexpr size_t kCacheBytes = size_t{64} << 20;

// Why translated code handed control back; the trampoline returns it with the PC.
enum ExitCode : uint32_t {
  kExitNext = 0,       // go on at pc
  kExitInterpret = 1,  // the interpreter runs the instruction at pc (a fault, a store into code)
  kExitFuel = 2,       // the instruction allowance ran out before the block at pc
};

struct CodeCache {
  uint8_t* base = nullptr;  // kCacheBytes, page aligned
  size_t used = 0;          // bytes from base in use
  size_t head = 0;          // bytes of the head (trampoline, exit, constants)
  // Entry: runs the code at `code` on machine m with memory mem and *fuel instructions to spend;
  // returns (exit code << 32) | pc and leaves *fuel at what is left.
  uint64_t (*enter)(MachineState* m, uint8_t* mem, const void* code, int64_t* fuel) = nullptr;
  const uint8_t* exit = nullptr;     // translated code jumps here with eax = pc, edx = exit code
  const uint8_t* codeMap = nullptr;  // 8 bytes: address of the code map, read by stores
};

extern CodeCache gCache;

// Maps the region (once) and writes the head for a code map at `map`. False when the host
// refuses the memory.
bool ResetCache(const uint8_t* map);

// Makes [at, at + size) writable (and not executable) or executable (and not writable).
bool MakeWritable(uint8_t* at, size_t size);
bool MakeExecutable(uint8_t* at, size_t size);

}  // namespace zek::jit
