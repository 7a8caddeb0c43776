// Window events into the input feed and the recorded script.
#include "services/input_record.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "services/input_script.h"

namespace zek {

namespace {

struct InputRecord {
  std::FILE* file = nullptr;
  int error = 0;  // the first write error
  std::atomic<bool> open{false};
};

InputRecord gRecord;

}  // namespace

bool StartInputRecord(const std::string& path, std::string& error) {
  gRecord.file = std::fopen(path.c_str(), "w");
  if (!gRecord.file) {
    error = std::strerror(errno);
    return false;
  }
  gRecord.error = 0;
  if (std::fputs("# zekora input script: SLOT EVENT ARGS\n", gRecord.file) < 0)
    gRecord.error = errno;
  return true;
}

void OpenInputDelivery() {
  gRecord.open.store(true, std::memory_order_release);
}

void DeliverInput(InputEvent event) {
  if (!gRecord.open.load(std::memory_order_acquire)) return;
  event.slot = ClockSlot();
  PostInput(event);
  if (!gRecord.file || gRecord.error) return;
  // Flushed line by line: the host ends without closing when the run ends.
  const std::string line = FormatInputEvent(event) + "\n";
  if (std::fputs(line.c_str(), gRecord.file) < 0 || std::fflush(gRecord.file) != 0)
    gRecord.error = errno;
}

bool StopInputRecord(std::string& error) {
  if (!gRecord.file) return true;
  const bool closed = std::fclose(gRecord.file) == 0;
  if (!closed && !gRecord.error) gRecord.error = errno;
  gRecord.file = nullptr;
  if (gRecord.error) error = std::strerror(gRecord.error);
  return gRecord.error == 0;
}

}  // namespace zek
