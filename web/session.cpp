// The slice runner: the worker's loop cut into budgeted slices so that the page can draw and
// handle its buttons between two of them.
#include "session.h"

#include <chrono>
#include <new>

#include "core/image.h"
#include "platform/web_window.h"
#include "services/display.h"
#include "services/files.h"
#include "services/frame.h"
#include "services/host_window.h"
#include "services/input.h"
#include "services/worker.h"

namespace zek::web {

Session gSession;
SessionClock gSessionClock;

namespace {

std::vector<uint8_t> gRgba;
std::vector<uint32_t> gArgb;

void Finish(const RunExit& exit) {
  Session& s = gSession;
  s.exit = exit;
  s.ended = true;
  s.endMs = NowMs();
  gWorker.lastExit = exit;
  gMachine.status.fetch_or(kRunFinished, std::memory_order_relaxed);
  // The last frame drawn is shown, whether or not a slot came after it.
  HoldRepaints(false);
  window::RequestClose();
  // The files are whole on the file system as soon as the run ends, for the page to list them.
  CloseFilesAtShutdown();
}

constexpr double kNsPerMs = 1e6;

// Whether the clock's deferred wait is over: a frame wait at a callback after it began and near
// enough the slot's start, a sleep once its time has come.
bool WaitOver() {
  const ServiceClock& c = gClock;
  const Session& s = gSession;
  if (c.waitFunction == kClockNextFrame) {
    if (s.ticks == s.waitTick) return false;
    const double tickNs = (s.tickMs - s.startMs) * kNsPerMs;
    const double quarterSlot = 1e9 / c.fps / 4;
    return tickNs + quarterSlot >= static_cast<double>(c.waitUntilNs);
  }
  return ClockNowNs(c) >= c.waitUntilNs;
}

Slice Waiting() {
  return gClock.waitFunction == kClockNextFrame ? Slice::NextFrame : Slice::Sleeping;
}

}  // namespace

double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

bool Load(const std::string& path, std::string& why, Engine engine) {
  if (gSession.loaded && !gSession.ended) Stop();
  CloseFilesAtShutdown();
  ResetFiles();
  ResetMachine();
  gWorker.lastExit = {};
  gWorker.stop.store(false, std::memory_order_relaxed);
  platform::ResetWebWindow();
  InitDisplay(256, 192, 0, 0);
  gSession = {};
  gSession.engine = engine;
  StartClock(gSessionClock.kind, gSessionClock.fps);
  gClock.deferWaits = gSessionClock.kind == ClockKind::Real;
  ResetInput();
  LoadResult result;
  try {
    result = LoadImageFile(path);
  } catch (const std::bad_alloc&) {
    why = "cannot load " + path + ": out of memory";
    return false;
  }
  if (!result.ok()) {
    why = "cannot load " + path + ": " + LoadFailureText(result);
    return false;
  }
  gSession.loaded = true;
  why.clear();
  return true;
}

Slice RunSlice(uint64_t budget) {
  Session& s = gSession;
  if (!s.loaded || s.ended) return Slice::Ended;
  if (!s.started) {
    s.started = true;
    // The run's clock starts with the animation callback that runs its first slice, so that
    // the callbacks fall on the slots' starts.
    const double now = NowMs();
    s.startMs = s.ticks > 0 && s.tickMs <= now && now - s.tickMs < 100 ? s.tickMs : now;
    gClock.origin = std::chrono::steady_clock::now() -
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double, std::milli>(now - s.startMs));
    gMachine.status.fetch_or(kWorkerStarted, std::memory_order_relaxed);
  }
  if (ClockWaiting()) {
    if (!WaitOver()) return Waiting();
    EndClockWait();
  }
  const bool counted = ClockCountsSteps(gMachine);
  uint64_t left = budget;
  for (;;) {
    const uint64_t before = left;
    const RunExit exit = RunEngine(gMachine, RunPolicy::Budgeted(left), s.engine);
    s.executed += before - left;
    if (counted) AdvanceClock(before - left);
    if (exit.kind == ExitKind::Budget) return Slice::Running;
    if (!ServeExit(gMachine, exit)) {
      Finish(exit);
      return Slice::Ended;
    }
    if (ClockWaiting()) {
      s.waitTick = s.ticks;
      return Waiting();
    }
    if (left == 0) return Slice::Running;
  }
}

void FrameTick(double atMs) {
  Session& s = gSession;
  if (!s.loaded || s.ended) return;
  ++s.ticks;
  s.tickMs = atMs;
}

double WakeTimeMs() {
  const Session& s = gSession;
  if (!s.loaded || s.ended || !s.started || !ClockWaiting()) return 0;
  return s.startMs + static_cast<double>(gClock.waitUntilNs) / kNsPerMs;
}

void PushEvent(uint32_t kind, uint32_t a, uint32_t b) {
  const Session& s = gSession;
  if (!s.loaded || s.ended) return;
  PostInput({kind, a, b, s.started ? ClockSlot() : 0});
}

void Stop() {
  Session& s = gSession;
  if (!s.loaded || s.ended) return;
  if (!s.started) s.startMs = NowMs();
  s.stopped = true;
  const uint32_t pc = gMachine.S[kSavedPC];
  Finish(RunExit{ExitKind::Stop, 0, pc, 0, 0});
}

run::RunReport Report() {
  run::RunReport report = run::Describe(gMachine, gSession.exit, 0, std::nullopt);
  if (gSession.stopped) report.kind = "stop";
  if (!gSession.ended) {
    report.kind = "running";
    report.exit.pc = gMachine.S[kSavedPC];
  }
  return report;
}

double RunningSeconds() {
  const Session& s = gSession;
  if (!s.started && !s.ended) return 0;
  return ((s.ended ? s.endMs : NowMs()) - s.startMs) / 1000.0;
}

const std::vector<uint8_t>& FrameRgba(int& width, int& height) {
  width = height = 0;
  platform::TakeRepaint();
  if (!gSession.loaded) {
    gRgba.clear();
    return gRgba;
  }
  width = gDisplay.frameWidth.load(std::memory_order_relaxed);
  height = gDisplay.frameHeight.load(std::memory_order_relaxed);
  if (width <= 0 || height <= 0) {
    width = height = 0;
    gRgba.clear();
    return gRgba;
  }
  const size_t pixels = size_t(width) * size_t(height);
  gArgb.resize(pixels);
  ConvertFrame(gMachine, gDisplay, gArgb.data(), size_t(width) * 4, width, height);
  gRgba.resize(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t p = gArgb[i];
    gRgba[4 * i] = static_cast<uint8_t>(p >> 16);
    gRgba[4 * i + 1] = static_cast<uint8_t>(p >> 8);
    gRgba[4 * i + 2] = static_cast<uint8_t>(p);
    gRgba[4 * i + 3] = 0xFF;
  }
  return gRgba;
}

}  // namespace zek::web
