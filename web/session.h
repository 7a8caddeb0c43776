// The machine on the page's thread: one run at a time, loaded from a file, run in slices under an
// instruction budget, its exits served between two slices by the same services as the desktop
// host. The page and the node runner both drive it; neither starts a thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "exec/run.h"
#include "report.h"
#include "services/clock.h"
#include "services/input.h"

namespace zek::web {

enum class Slice : int {
  Running = 0,    // the budget was spent; call again
  Ended = 1,      // the run is over (or nothing is loaded)
  NextFrame = 2,  // waiting for the page's next animation frame
  Sleeping = 3,   // waiting until WakeTimeMs()
};

// The clock that the clock and input services of the next loads run on: the page's by default
// (real time, frame waits ended by its animation callback), or the virtual clock.
struct SessionClock {
  ClockKind kind = ClockKind::Real;
  uint32_t fps = kDefaultFps;
};

struct Session {
  bool loaded = false;
  bool started = false;
  bool ended = false;
  bool stopped = false;  // ended by Stop, not by the program
  RunExit exit{};
  double startMs = 0;  // page clock when the first slice began
  double endMs = 0;
  Engine engine = DefaultEngine();
  uint64_t executed = 0;  // instructions run so far
  // The animation callbacks seen since the load, and the time of the last (NowMs's clock).
  uint64_t ticks = 0;
  double tickMs = 0;
  uint64_t waitTick = 0;  // the callbacks seen when the current frame wait began
};

extern Session gSession;
extern SessionClock gSessionClock;

// Milliseconds of a steady clock.
double NowMs();

// Ends any run, closes its files and loads `path` into a machine reset to its start-up state, the
// display as a 256 x 192 window without border. False with zekrun's words in `why`.
bool Load(const std::string& path, std::string& why, Engine engine = DefaultEngine());

// Runs up to `budget` instructions and serves the exits met on the way.
Slice RunSlice(uint64_t budget);

// The page's animation callback, which began at `atMs` (NowMs's clock): the boundary of a frame
// slot. A frame wait ends at the first callback after it began whose time is within a quarter
// slot of the slot's start, so that a display refreshing at the frame rate gives every slot one
// callback however its phase jitters.
void FrameTick(double atMs);

// When a sleeping machine wakes (NextFrame: the slot's start), NowMs's clock; 0 unless waiting.
double WakeTimeMs();

// An input event from the page, at the clock's current slot. Ignored unless a run is under way.
void PushEvent(uint32_t kind, uint32_t a, uint32_t b);

// Ends a loaded run that has not ended, as closing the window does: the machine stops between
// two instructions.
void Stop();

// Why the run ended, in zekrun's words; kind "stop" for a run ended by Stop, "running" before
// the end.
run::RunReport Report();

// Seconds from the first slice to the end of the run (or to now while it runs).
double RunningSeconds();

// The frame as the window shows it: width x height pixels of 4 bytes red, green, blue, 255,
// rows top-down. Empty before a load.
const std::vector<uint8_t>& FrameRgba(int& width, int& height);

}  // namespace zek::web
