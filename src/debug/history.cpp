/*
 * Records machine states and brings them back by moving one shadow copy of memory along a chain of
 * page differences. HistoryStart must run first: it fills the shadow and takes the snapshot that
 * HistoryTake then extends. HistoryTake compares live memory with the shadow, stores the
 * differences in the previous snapshot and brings the shadow up to date. HistoryRestore walks the
 * shadow to the wanted snapshot and copies it into the machine. Throughout, the shadow must equal
 * memory at `snapshots[cursor]`, so the two change together.
 */
#include "debug/history.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "exec/store.h"
#include "services/display.h"

namespace zek::debug {

// The buffer comes from calloc, so it must go back through free and not delete.
void ZeroedBytes::Free::operator()(uint8_t* p) const {
  std::free(p);
}

// Releases the old buffer before allocating, so the two are not held at once. If allocation fails,
// the object is left empty with size 0.
void ZeroedBytes::Reset(size_t n) {
  bytes.reset();
  count = 0;
  // At least one byte is requested, since calloc may return null for a size of 0, which would look
  // like a failure.
  auto* p = static_cast<uint8_t*>(std::calloc(n == 0 ? 1 : n, 1));
  if (!p) throw std::bad_alloc();
  bytes.reset(p);
  count = n;
}

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Includes the slack past the limit. Without memory the size is 0 and the page loops do nothing.
size_t MemoryBytes(const MachineState& m) {
  return m.memory ? size_t{m.limit} + kBufferSlack : 0;
}

DisplayCopy CopyDisplay(const DisplayState& d) {
  DisplayCopy c{};
  c.mode = d.mode.load(kRelaxed);
  c.frame = d.frame.load(kRelaxed);
  c.hasFrame = d.hasFrame.load(kRelaxed);
  for (int i = 0; i < 10; ++i) c.header[i] = d.header[i].load(kRelaxed);
  for (int i = 0; i < 256; ++i) c.palette[i] = d.palette[i].load(kRelaxed);
  c.frameWidth = d.frameWidth.load(kRelaxed);
  c.frameHeight = d.frameHeight.load(kRelaxed);
  return c;
}

void PutDisplay(const DisplayCopy& c, DisplayState& d) {
  d.frame.store(c.frame, kRelaxed);
  d.hasFrame.store(c.hasFrame, kRelaxed);
  for (int i = 0; i < 10; ++i) d.header[i].store(c.header[i], kRelaxed);
  for (int i = 0; i < 256; ++i) d.palette[i].store(c.palette[i], kRelaxed);
  d.frameWidth.store(c.frameWidth, kRelaxed);
  d.frameHeight.store(c.frameHeight, kRelaxed);
  d.mode.store(c.mode, std::memory_order_release);  // published last, as the service does
}

// Copies registers and the global display state only; memory is left to the shadow and the page
// deltas.
Snapshot Capture(const MachineState& m, uint64_t step, SnapshotKind kind) {
  Snapshot s;
  s.step = step;
  s.kind = kind;
  std::memcpy(s.R, m.R, sizeof s.R);
  std::memcpy(s.S, m.S, sizeof s.S);
  std::memcpy(s.X, m.X, sizeof s.X);
  s.display = CopyDisplay(gDisplay);
  return s;
}

// The same XOR works both ways: 0x12 and 0x15 differ by 0x07, and 0x07 turns either into the
// other.
void XorPage(uint8_t* to, const uint8_t* from, size_t n) {
  for (size_t i = 0; i < n; ++i) to[i] ^= from[i];
}

// Moves the shadow across the delta between snapshot i and i + 1 (either way: XOR).
void Cross(History& h, size_t i) {
  // The shadow must be at snapshot i or i + 1 on entry. The cursor is the caller's to move.
  for (const PageDelta& p : h.snapshots[i].toNext) {
    const size_t at = size_t{p.page} * kPageBytes;
    // The last page may be shorter than 4 KiB, so the length is cut at the shadow's end.
    XorPage(h.shadow.data() + at, p.bytes.get(),
            std::min<size_t>(kPageBytes, h.shadow.size() - at));
  }
}

// What a snapshot costs beyond the shadow: its record and its pages.
uint64_t DeltaBytes(const Snapshot& s) {
  return sizeof(Snapshot) + s.toNext.size() * (kPageBytes + sizeof(PageDelta));
}

}  // namespace

void HistoryStart(History& h, const MachineState& m) {
  h.snapshots.clear();
  h.deltaBytes = 0;
  // Only the pages that hold something are copied: the others stay unmapped zero pages.
  const size_t size = MemoryBytes(m);
  h.shadow.Reset(size);
  static const uint8_t kZeros[kPageBytes] = {};
  for (size_t at = 0; at < size; at += kPageBytes) {
    const size_t n = std::min<size_t>(kPageBytes, size - at);
    if (std::memcmp(m.memory + at, kZeros, n) != 0)
      std::memcpy(h.shadow.data() + at, m.memory + at, n);
  }
  h.snapshots.push_back(Capture(m, 0, SnapshotKind::Start));
  h.deltaBytes = sizeof(Snapshot);
  h.cursor = 0;
  h.end = 0;
}

void HistoryTake(History& h, const MachineState& m, uint64_t step, SnapshotKind kind) {
  Snapshot& last = h.snapshots.back();
  const size_t size = h.shadow.size();
  for (size_t at = 0; at < size; at += kPageBytes) {
    const size_t n = std::min<size_t>(kPageBytes, size - at);
    if (std::memcmp(h.shadow.data() + at, m.memory + at, n) == 0) continue;
    // make_unique zeroes the page, so the tail of a short last page stays 0.
    PageDelta d{static_cast<uint32_t>(at / kPageBytes), std::make_unique<uint8_t[]>(kPageBytes)};
    for (size_t i = 0; i < n; ++i) d.bytes[i] = h.shadow[at + i] ^ m.memory[at + i];
    std::memcpy(h.shadow.data() + at, m.memory + at, n);
    last.toNext.push_back(std::move(d));
  }
  h.deltaBytes += DeltaBytes(last) - sizeof(Snapshot);  // its record was counted when taken
  h.snapshots.push_back(Capture(m, step, kind));
  h.deltaBytes += sizeof(Snapshot);
  h.cursor = h.snapshots.size() - 1;
  if (step > h.end) h.end = step;
  // At least two snapshots stay, even over the limit. The oldest can go because the shadow stands
  // at the newest; the indexes shift down by one, and the cursor with them.
  while (h.deltaBytes > h.maxBytes && h.snapshots.size() > 2) {
    h.deltaBytes -= DeltaBytes(h.snapshots.front());
    h.snapshots.pop_front();
    --h.cursor;
  }
}

// Among equal steps the last one taken wins: with steps 0, 10, 10, 20, step 10 gives index 2. A
// step before the oldest kept snapshot gives 0.
size_t HistoryFind(const History& h, uint64_t step) {
  const auto after = std::upper_bound(h.snapshots.begin(), h.snapshots.end(), step,
                                      [](uint64_t s, const Snapshot& x) { return s < x.step; });
  return after == h.snapshots.begin() ? 0 : size_t(after - h.snapshots.begin()) - 1;
}

// `index` must name an existing snapshot. Delta i lies between snapshots i and i + 1, so going
// from 3 to 1 crosses 2 then 1, and going back crosses 1 then 2. Later snapshots are kept, so the
// move can be undone.
void HistoryRestore(History& h, MachineState& m, size_t index) {
  while (h.cursor > index) Cross(h, --h.cursor);
  while (h.cursor < index) Cross(h, h.cursor++);
  const Snapshot& s = h.snapshots[index];
  // Counted as a run that does not report its stores: an engine that keeps copies of code
  // compares them before it runs again, and drops only those whose bytes changed.
  // Only the pages that differ are written.
  for (size_t at = 0; at < h.shadow.size(); at += kPageBytes) {
    const size_t n = std::min<size_t>(kPageBytes, h.shadow.size() - at);
    if (std::memcmp(m.memory + at, h.shadow.data() + at, n) != 0) {
      std::memcpy(m.memory + at, h.shadow.data() + at, n);
    }
  }
  ++gUnwatchedRuns;
  std::memcpy(m.R, s.R, sizeof s.R);
  std::memcpy(m.S, s.S, sizeof s.S);
  std::memcpy(m.X, s.X, sizeof s.X);
  PutDisplay(s.display, gDisplay);
}

// Counts the shadow at full size, including pages the host may not have mapped. The limit in
// `maxBytes` applies to `deltaBytes` alone.
uint64_t HistoryBytes(const History& h) {
  return h.deltaBytes + h.shadow.size();
}

}  // namespace zek::debug
