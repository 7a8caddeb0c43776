/*
 * Defines the state shared by the store hooks and rebuilds the watched ranges, packing the
 * non-empty ones to the front.
 */
#include "exec/store.h"

#include <algorithm>

namespace zek {

StoreWatch gStoreWatch;
uint64_t gUnwatchedRuns = 0;
WatchRanges gWatchRanges;

void SetWatchRanges(const uint32_t* from, const uint32_t* length, uint32_t count) {
  WatchRanges& w = gWatchRanges;
  w.count = 0;
  w.lo = 0;
  w.span = 0;
  uint64_t lo = UINT64_MAX, hi = 0;
  for (uint32_t i = 0; i < count && i < WatchRanges::kMax; ++i) {
    if (length[i] == 0) continue;
    // Summed in 64 bits and clamped: 0xFFFFFFF0 + 0x20 would otherwise wrap to 0x10, an end below
    // its start.
    const uint64_t end = std::min<uint64_t>(uint64_t{from[i]} + length[i], UINT32_MAX);
    w.from[w.count] = from[i];
    w.to[w.count] = static_cast<uint32_t>(end);
    ++w.count;
    lo = std::min<uint64_t>(lo, from[i]);
    hi = std::max(hi, end);
  }
  // With no range kept, lo and hi still hold their starting extremes, so span must stay 0.
  if (w.count != 0) {
    w.lo = static_cast<uint32_t>(lo);
    w.span = static_cast<uint32_t>(hi - lo);
  }
  w.hit = false;
}

}  // namespace zek
