// Window events into the input feed and the recorded script.
#include "services/input_record.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "services/input_script.h"

namespace zek {

namespace {

struct InputRecord {
  std::FILE* file = nullptr;
  int error = 0;          // the first write error
  uint64_t recorded = 0;  // feed entries written to the script
  std::atomic<bool> open{false};
};

InputRecord gRecord;

void Write(const InputEvent& event) {
  if (!gRecord.file || gRecord.error) return;
  // Flushed line by line: the host ends without closing when the run ends.
  const std::string line = FormatInputEvent(event) + "\n";
  if (std::fputs(line.c_str(), gRecord.file) < 0 || std::fflush(gRecord.file) != 0)
    gRecord.error = errno;
}

// Writes the events the worker has taken, with the slots it took them at; up to `end` more that
// it has not taken get `untakenSlot`.
void RecordFeed(uint64_t end, uint64_t untakenSlot) {
  InputFeed& f = gInputFeed;
  const uint64_t taken = f.taken.load(std::memory_order_acquire);
  for (; gRecord.recorded < std::max(taken, end); ++gRecord.recorded) {
    const InputFeed::Entry& entry = f.ring[gRecord.recorded % InputFeed::kSize];
    const uint64_t slot =
        gRecord.recorded < taken ? entry.slot.load(std::memory_order_relaxed) : untakenSlot;
    Write({entry.kind.load(std::memory_order_relaxed), entry.a.load(std::memory_order_relaxed),
           entry.b.load(std::memory_order_relaxed), slot});
  }
}

}  // namespace

bool StartInputRecord(const std::string& path, std::string& error) {
  gRecord.file = std::fopen(path.c_str(), "w");
  if (!gRecord.file) {
    error = std::strerror(errno);
    return false;
  }
  gRecord.error = 0;
  gRecord.recorded = 0;
  if (std::fputs("# zekora input script: SLOT EVENT ARGS\n", gRecord.file) < 0)
    gRecord.error = errno;
  return true;
}

void OpenInputDelivery() {
  gRecord.open.store(true, std::memory_order_release);
}

void DeliverInput(InputEvent event) {
  if (!gRecord.open.load(std::memory_order_acquire)) return;
  // Before the ring can reuse an entry the worker took, it is in the script.
  if (gRecord.file) {
    RecordFeed(0, 0);
    InputFeed& f = gInputFeed;
    if (f.written.load(std::memory_order_relaxed) - gRecord.recorded >= InputFeed::kSize) {
      if (event.kind == kEvFocusLost) {
        f.focusLost.store(true, std::memory_order_release);
      } else {
        f.lost.fetch_add(1, std::memory_order_relaxed);
      }
      return;
    }
  }
  event.slot = ClockSlot();
  PostInput(event);
}

bool StopInputRecord(std::string& error) {
  if (!gRecord.file) return true;
  // What the program never took could only have reached it after the run's last slot.
  if (gRecord.open.load(std::memory_order_acquire))
    RecordFeed(gInputFeed.written.load(std::memory_order_acquire), ClockSlot() + 1);
  const bool closed = std::fclose(gRecord.file) == 0;
  if (!closed && !gRecord.error) gRecord.error = errno;
  gRecord.file = nullptr;
  if (gRecord.error) error = std::strerror(gRecord.error);
  return gRecord.error == 0;
}

}  // namespace zek
