// Trap 4: the time since the start, frame pacing and sleeping, over a real or a virtual clock.
#include "services/clock.h"

#include <algorithm>

#include "core/image.h"
#include "services/display.h"

namespace zek {

ServiceClock gClock;

namespace {

constexpr uint64_t kNsPerSecond = 1'000'000'000;

// The first nanosecond of slot s: ceil(s * 1e9 / fps), without overflow.
uint64_t SlotStartNs(uint64_t slot, uint32_t fps) {
  return slot / fps * kNsPerSecond + (slot % fps * kNsPerSecond + fps - 1) / fps;
}

// Waits until the clock reads `ns`: the virtual clock jumps there, the real one blocks on a
// condition variable that CancelClockWaits wakes. False when cancelled.
bool WaitUntil(ServiceClock& c, uint32_t function, uint64_t ns) {
  if (c.kind == ClockKind::Virtual) {
    if (c.virtualNs.load(std::memory_order_relaxed) < ns)
      c.virtualNs.store(ns, std::memory_order_relaxed);
    return !ClockCancelled(c);
  }
  if (c.deferWaits) {
    c.waiting = ClockNowNs(c) < ns;
    c.waitFunction = function;
    c.waitUntilNs = ns;
    return !ClockCancelled(c);
  }
  const auto deadline = c.origin + std::chrono::nanoseconds(ns);
  std::unique_lock<std::mutex> hold(c.lock);
  c.wake.wait_until(hold, deadline, [&c] { return c.cancelled.load(std::memory_order_relaxed); });
  return !c.cancelled.load(std::memory_order_relaxed);
}

void Now(MachineState& m, const ServiceClock& c) {
  const uint64_t us = ClockNowNs(c) / 1000;
  m.R[1] = static_cast<uint32_t>(us);
  m.R[2] = static_cast<uint32_t>(us >> 32);
}

bool NextFrame(MachineState& m, ServiceClock& c) {
  const uint64_t slot = ClockSlot(c) + 1;
  const bool waited = WaitUntil(c, kClockNextFrame, SlotStartNs(slot, c.fps));
  // The frame drawn before the wait is what the slot's refresh shows; from now on repaints wait
  // for a slot.
  ReleaseRepaints();
  HoldRepaints(true);
  const uint64_t missed = slot - c.lastSlot - 1;
  c.lastSlot = slot;
  m.R[1] = static_cast<uint32_t>(slot);
  m.R[2] = static_cast<uint32_t>(missed);
  return waited;
}

bool Sleep(MachineState& m, ServiceClock& c) {
  const uint32_t ms = m.R[1];
  if (ms > kClockSleepMax) return true;  // refused: no register changes
  // A screen refreshes while the program sleeps.
  ReleaseRepaints();
  return WaitUntil(c, kClockSleep, ClockNowNs(c) + uint64_t{ms} * 1'000'000);
}

}  // namespace

void StartClock(ClockKind kind, uint32_t fps, ServiceClock& c) {
  c.kind = kind;
  c.fps = fps < 1 ? 1 : fps > kMaxFps ? kMaxFps : fps;
  c.origin = std::chrono::steady_clock::now();
  c.virtualNs.store(0, std::memory_order_relaxed);
  c.lastSlot = 0;
  c.deferWaits = false;
  c.waiting = false;
  c.waitFunction = 0;
  c.waitUntilNs = 0;
  c.heldNs = 0;
  ResetRepaintHold();
  std::lock_guard<std::mutex> hold(c.lock);
  c.cancelled.store(false, std::memory_order_relaxed);
}

uint64_t ClockNowNs(const ServiceClock& c) {
  if (c.kind == ClockKind::Virtual) return c.virtualNs.load(std::memory_order_relaxed);
  const auto elapsed = std::chrono::steady_clock::now() - c.origin;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  return std::max(ns < 0 ? uint64_t{0} : static_cast<uint64_t>(ns), c.heldNs);
}

uint64_t ClockSlot(const ServiceClock& c) {
  return SlotOf(ClockNowNs(c), c.fps);
}

bool ClockCountsSteps(const MachineState& m, const ServiceClock& c) {
  return c.kind == ClockKind::Virtual && (ExtensionFeatures(m.header) & kExtKnown) != 0;
}

void AdvanceClock(uint64_t steps, ServiceClock& c) {
  if (c.kind != ClockKind::Virtual) return;
  c.virtualNs.store(c.virtualNs.load(std::memory_order_relaxed) + steps * kVirtualNsPerStep,
                    std::memory_order_relaxed);
}

void CancelClockWaits(ServiceClock& c) {
  {
    std::lock_guard<std::mutex> hold(c.lock);
    c.cancelled.store(true, std::memory_order_relaxed);
  }
  c.wake.notify_all();
}

bool ClockCancelled(const ServiceClock& c) {
  return c.cancelled.load(std::memory_order_relaxed);
}

bool ClockWaiting(const ServiceClock& c) {
  return c.waiting;
}

void EndClockWait(ServiceClock& c) {
  if (!c.waiting) return;
  c.waiting = false;
  if (c.waitFunction == kClockNextFrame) c.heldNs = std::max(c.heldNs, c.waitUntilNs);
}

bool ClockService(MachineState& m, ServiceClock& c) {
  switch (m.R[0]) {
    case kClockNow: Now(m, c); return true;
    case kClockNextFrame: return NextFrame(m, c);
    case kClockSleep: return Sleep(m, c);
    default: return true;
  }
}

}  // namespace zek
