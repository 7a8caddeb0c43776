// The recording behind reverse execution. Between two service calls the machine is
// deterministic, so the history needs only snapshots: registers, display state and memory, taken
// every `interval` instructions, after every service call (which makes the snapshot the log of
// that call's effect on registers and memory) and after every change the user makes. Memory is
// kept as one shadow copy at the cursor snapshot plus, per snapshot, the XOR of each 4 KiB page
// that differs from the next snapshot's, so the cursor moves both ways at the cost of the pages
// that changed. A state between snapshots is re-executed from the one before it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "core/machine.h"

namespace zek::debug {

inline constexpr uint32_t kPageBytes = 4096;

struct PageDelta {
  uint32_t page;
  std::unique_ptr<uint8_t[]> bytes;  // this snapshot's page XOR the next one's
};

struct DisplayCopy {
  uint32_t mode, frame;
  bool hasFrame;
  uint32_t header[10];
  uint32_t palette[256];
  int32_t frameWidth, frameHeight;
};

enum class SnapshotKind : uint8_t { Start, Periodic, Service, Edit };

struct Snapshot {
  uint64_t step = 0;
  SnapshotKind kind = SnapshotKind::Periodic;
  uint32_t R[16], S[16], X[16];
  DisplayCopy display;
  std::vector<PageDelta> toNext;  // filled when the next snapshot is taken
};

// A zero-filled byte buffer whose pages the host maps only when written: a shadow of a large,
// mostly empty memory costs what its used pages cost.
struct ZeroedBytes {
  struct Free {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, Free> bytes;
  size_t count = 0;
  void Reset(size_t n);  // n zero bytes
  uint8_t* data() { return bytes.get(); }
  const uint8_t* data() const { return bytes.get(); }
  size_t size() const { return count; }
  uint8_t operator[](size_t i) const { return bytes.get()[i]; }
};

struct History {
  std::deque<Snapshot> snapshots;  // ascending by step; equal steps in the order taken
  ZeroedBytes shadow;              // machine memory at snapshots[cursor]
  size_t cursor = 0;
  uint64_t end = 0;  // the last step executed for real: the present
  uint64_t interval = uint64_t{1} << 18;
  uint64_t maxBytes = uint64_t{512} << 20;  // snapshots beyond this drop the oldest ones
  uint64_t deltaBytes = 0;                  // snapshot records and their pages
};

// Starts a history at step 0 from the machine as it is.
void HistoryStart(History& h, const MachineState& m);

// Takes a snapshot of the machine at `step`, the present (the cursor must be at the newest
// snapshot); drops the oldest snapshots while the deltas exceed maxBytes.
void HistoryTake(History& h, const MachineState& m, uint64_t step, SnapshotKind kind);

// The newest snapshot at or before `step`.
size_t HistoryFind(const History& h, uint64_t step);

// Makes the machine's registers, memory and the display state those of snapshot `index`.
void HistoryRestore(History& h, MachineState& m, size_t index);

// Bytes held: deltas, shadow and snapshot records.
uint64_t HistoryBytes(const History& h);

}  // namespace zek::debug
