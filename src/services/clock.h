// The clock service (trap 4, for images tagged with the clock extension) and the time source it
// reads. The host chooses the source: the real clock (the desktop host), or a virtual clock
// (zekrun's default) that advances only through the service's waits and by kVirtualNsPerStep
// for every instruction run, so that a run is reproducible and never sleeps.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/machine.h"

namespace zek {

// Function codes (R0).
// clang-format off
inline constexpr uint32_t kClockNow       = 0;  // -> R1 microseconds since the start (low), R2 (high)
inline constexpr uint32_t kClockNextFrame = 1;  // wait for the next slot -> R1 slots since start, R2 missed
inline constexpr uint32_t kClockSleep     = 2;  // R1 milliseconds, at most kClockSleepMax
// clang-format on
inline constexpr uint32_t kClockSleepMax = 10'000;

inline constexpr uint32_t kDefaultFps = 60;
inline constexpr uint32_t kMaxFps = 1000;
inline constexpr uint64_t kVirtualNsPerStep = 1;

enum class ClockKind : uint8_t { Real, Virtual };

struct ServiceClock {
  ClockKind kind = ClockKind::Virtual;
  uint32_t fps = kDefaultFps;
  // Real: the start of the run.
  std::chrono::steady_clock::time_point origin{};
  // Virtual: nanoseconds since the start. Written by the worker only; read by the host for the
  // slot of an event, hence atomic.
  std::atomic<uint64_t> virtualNs{0};
  // The slot the previous next-frame call returned (0 before the first).
  uint64_t lastSlot = 0;
  // Set by CancelClockWaits: every wait, now or later, returns at once.
  std::mutex lock;
  std::condition_variable wake;
  std::atomic<bool> cancelled{false};
  // Real, for a host that cannot block (the page): a wait only notes where it ends and returns
  // at once; the host runs the machine again once its clock has come that far (ClockWaitOver).
  bool deferWaits = false;
  uint32_t waitFunction = 0;  // kClockNextFrame or kClockSleep while `waiting`
  bool waiting = false;
  uint64_t waitUntilNs = 0;
  // The clock reads at least this: a host that resumes a frame wait at the animation frame
  // nearest the slot's start may do so a little early, and the slot count must not go back.
  uint64_t heldNs = 0;
};

extern ServiceClock gClock;

// Starts the clock afresh: kind and frame rate (1..kMaxFps), time 0 now, nothing cancelled.
// Before the worker starts.
void StartClock(ClockKind kind, uint32_t fps, ServiceClock& c = gClock);

// Nanoseconds since the start.
uint64_t ClockNowNs(const ServiceClock& c = gClock);
// Frame slots since the start: slot s begins at s / fps seconds.
uint64_t ClockSlot(const ServiceClock& c = gClock);
inline uint64_t SlotOf(uint64_t ns, uint32_t fps) {
  return ns / 1'000'000'000 * fps + ns % 1'000'000'000 * fps / 1'000'000'000;
}

// Whether the virtual clock needs the count of instructions run: the image asks for the clock
// or input service and the clock is virtual.
bool ClockCountsSteps(const MachineState& m, const ServiceClock& c = gClock);
// The run executed `steps` instructions (virtual clock only; ignored by the real one).
void AdvanceClock(uint64_t steps, ServiceClock& c = gClock);

// Ends every wait at once, now and later (the window closed, the run was stopped). Any thread.
void CancelClockWaits(ServiceClock& c = gClock);
bool ClockCancelled(const ServiceClock& c = gClock);

// A deferred wait that has not ended: what it waits for and until when (nanoseconds since the
// start). The host ends it with EndClockWait once its clock is there; a frame wait's end moves
// the clock to the slot's start.
bool ClockWaiting(const ServiceClock& c = gClock);
void EndClockWait(ServiceClock& c = gClock);

// Trap 4: the function code in R0, arguments and results in R1, R2. False when a wait was cut
// short by CancelClockWaits, which ends the run.
bool ClockService(MachineState& m = gMachine, ServiceClock& c = gClock);

}  // namespace zek
