// The cost of the debugger's recording: time and history bytes per million instructions run
// under zekdbg's core (recording on, nothing to stop at), against the same instructions run
// plainly; the time of one step back; and the speed of single-stepping with a breakpoint set.
#include <chrono>
#include <cstdio>
#include <string>

#include "core/machine.h"
#include "debug/session.h"
#include "engine/engine.h"
#include "exec/run.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

constexpr uint64_t kSteps = 20'000'000;

}  // namespace

int main(int argc, char** argv) {
  using namespace zek;
  std::printf("%-14s %10s %12s %12s %12s %14s %12s\n", "image", "steps", "plain ms/M",
              "record ms/M", "delta B/M", "step back ms", "careful ms/M");
  for (int i = 1; i < argc; ++i) {
    const std::string image = argv[i];
    std::string error;
    // Plain: the fast loop under a budget, services skipped (the kernels call none while timed).
    ResetMachine();
    if (!LoadImage(image)) {
      std::fprintf(stderr, "record_bench: cannot load %s\n", image.c_str());
      return 1;
    }
    uint64_t plainSteps = 0;
    auto t = Clock::now();
    while (plainSteps < kSteps) {
      uint64_t left = kSteps - plainSteps;
      const RunExit e = Run(gMachine, RunPolicy::Budgeted(left));
      plainSteps = kSteps - left;
      if (e.kind == ExitKind::Halt || e.kind == ExitKind::Fault ||
          (e.kind == ExitKind::Trap && e.code == 0)) {
        break;
      }
    }
    const double plain = Seconds(t);

    debug::DebugUseEngine(Engine::Interpret);  // the plain runs above are the fast loop
    if (!debug::DebugLoad(image, "", error)) {
      std::fprintf(stderr, "record_bench: %s\n", error.c_str());
      return 1;
    }
    t = Clock::now();
    debug::DebugStepInstructions(plainSteps);
    const double record = Seconds(t);
    const uint64_t steps = debug::DebugStep();
    // The shadow copy of memory is paid once; the rest grows with the run.
    const double bytes = double(debug::DebugHistoryBytes()) - double(gMachine.limit + kBufferSlack);

    constexpr int kBacks = 20;
    t = Clock::now();
    for (int k = 0; k < kBacks; ++k) debug::DebugReverseStepInstructions(1);
    const double back = Seconds(t) / kBacks;

    // Careful stepping: a breakpoint that is never reached makes every instruction a run of its
    // own (in the recorded past here, replaying).
    debug::DebugReverseStepInstructions(2'000'000);
    debug::DebugBreakAt(0xFFFFFFF0u, "", false, error);
    t = Clock::now();
    const uint64_t before = debug::DebugStep();
    debug::DebugStepInstructions(1'000'000);
    const double careful = Seconds(t) / double(debug::DebugStep() - before) * 1e6;

    const double m = double(steps) / 1e6;
    const size_t slash = image.find_last_of('/');
    std::printf("%-14s %10llu %12.2f %12.2f %12.0f %14.3f %12.1f\n",
                image.substr(slash == std::string::npos ? 0 : slash + 1).c_str(),
                static_cast<unsigned long long>(steps), plain * 1e3 / m, record * 1e3 / m,
                bytes / m, back * 1e3, careful * 1e3);
    debug::DebugUnload();
  }
  return 0;
}
