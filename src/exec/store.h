// The one path of every write into machine memory: StoreAt for the instructions, StoreBlock for
// the services. Engines that must hear of writes (translated code, watchpoints) hook in here.
// Only the loops whose state type says kWatchesStores report instructions' stores (the
// translating engine's interpreted stretches, breakpoint runs); the others store plainly and
// count their runs instead, so an engine keeping copies of code can check them afterwards.
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "core/machine.h"

#define ZEK_INLINE inline __attribute__((always_inline))

namespace zek {

// Machine addresses an engine keeps copies of (translated code): a store of at most 4 bytes
// starting in [lo, lo + span) calls hit, unless `bytes` (one bit per machine byte and 2 bytes
// more; null: every byte) shows that it touches none of the copied bytes. span 0, as when nothing
// is translated, costs one predictable test per store.
struct StoreWatch {
  uint32_t lo = 0;
  uint32_t span = 0;
  void (*hit)(uint32_t address, uint32_t size) = nullptr;
  const uint8_t* bytes = nullptr;
};
extern StoreWatch gStoreWatch;

// The debugger's watched ranges: a store by a loop whose state type says kWatchesRanges that
// overlaps one of them sets `hit`, which ends that loop's run before the next instruction.
// [lo, lo + span) encloses them all, so a store far from every range costs one test.
struct WatchRanges {
  static constexpr uint32_t kMax = 64;
  uint32_t lo = 0;
  uint32_t span = 0;
  uint32_t count = 0;
  uint32_t from[kMax] = {}, to[kMax] = {};  // [from, to), up to 4 GiB - 1 each
  bool hit = false;
};
extern WatchRanges gWatchRanges;

// Replaces the watched ranges by `count` (at most kMax) ranges [from[i], from[i] + length[i]).
void SetWatchRanges(const uint32_t* from, const uint32_t* length, uint32_t count);

// Runs of loops that do not report stores, on the machine's thread.
extern uint64_t gUnwatchedRuns;

template <class C>
concept WatchesStores = requires {
  requires C::kWatchesStores;
};

template <class C>
concept WatchesRanges = requires {
  requires C::kWatchesRanges;
};

// Whether a store of `size` bytes at `address` overlaps a watched range; sets gWatchRanges.hit.
inline void NoteWatchedStore(uint32_t address, uint32_t size) {
  const WatchRanges& w = gWatchRanges;
  for (uint32_t i = 0; i < w.count; ++i) {
    if (uint64_t{address} + size > w.from[i] && address < w.to[i]) {
      gWatchRanges.hit = true;
      return;
    }
  }
}

ZEK_INLINE void NoteStore(uint32_t address, uint32_t size) {
  const StoreWatch& w = gStoreWatch;
  if (__builtin_expect(address - w.lo < w.span, 0)) {
    if (w.bytes) {
      // The store's 1 to 4 bits lie in the 16 from the byte holding its first.
      const unsigned nearby = w.bytes[address / 8] | unsigned{w.bytes[address / 8 + 1]} << 8;
      if (((nearby >> (address % 8)) & ((1u << size) - 1)) == 0) return;
    }
    w.hit(address, size);
  }
}

// An instruction's store: N bytes of value at base + address, where base is the memory or the
// second window.
template <unsigned N, class C>
ZEK_INLINE void StoreAt(C&, uint8_t* base, uint32_t address, uint32_t value) {
  static_assert(N == 1 || N == 2 || N == 4);
  uint8_t* const p = base + address;
  if constexpr (N == 4) {
    Store32(p, value);
  } else if constexpr (N == 2) {
    Store16(p, static_cast<uint16_t>(value));
  } else {
    p[0] = static_cast<uint8_t>(value);
  }
  if constexpr (WatchesStores<C>) NoteStore(address, N);
  if constexpr (WatchesRanges<C>) {
    // The store's last byte lies in [lo, lo + span + N - 1) when it may overlap a range.
    if (__builtin_expect(address + (N - 1) - gWatchRanges.lo < gWatchRanges.span + (N - 1), 0))
      NoteWatchedStore(address, N);
  }
}

template <unsigned N, class C>
ZEK_INLINE void StoreMem(C& c, uint32_t address, uint32_t value) {
  StoreAt<N>(c, c.mem, address, value);
}

// A service is about to write `size` bytes from machine address `address` (both within the
// buffer); returns where to write them. The machine is stopped while a service runs.
inline uint8_t* StoreBlock(MachineState& m, uint32_t address, uint32_t size) {
  if (gStoreWatch.span != 0 && size != 0) gStoreWatch.hit(address, size);
  return m.memory + address;
}

}  // namespace zek
