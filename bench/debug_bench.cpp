// What the debugger's stops cost: every kernel of bench/kernels/ run to its end under zekdbg's
// core on the default engine with recording off (plain), with a breakpoint that is never reached
// (on a word of the input, which is never run), with a watchpoint on a word that is never stored
// to, and with recording on; then reverse-continue with that breakpoint from the end back to the
// start of the recording, against the recorded forward run of the same span. The other ratios
// are against the plain run; the plain run on the fast loop is shown beside it.
//
//   zek_debug_bench [--reps N] [KERNEL_DIR]
//
// Last, how soon a pause request is taken: continue (recording, with the breakpoint) and
// reverse-continue from the end run on a thread, the request comes 1 ms in, and the time from the
// request to the Paused stop is taken; the table gives the longest over all kernels and
// repetitions (a run that ended before the request is not counted).
//
// Each repetition runs every variant once, in turn, after one warm-up round; the table gives
// medians. The checksum (R1 at the halt) of every run must match.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/machine.h"
#include "debug/session.h"
#include "engine/engine.h"
#include "layout.h"
#include "stats.h"

namespace zek {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kKernels[] = {"crc_bit",    "crc_table", "sieve",  "mandel",  "copy_bytes",
                                "copy_words", "blend",     "bignum", "counted", "selfmod"};

enum Variant { kFast, kPlain, kBreak, kWatch, kRecord, kReverse, kVariants };

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "zek_debug_bench: %s\n", what.c_str());
  std::exit(1);
}

std::vector<uint8_t> MakeInput() {
  std::vector<uint8_t> in(ZEK_INPUT_LEN);
  uint32_t x = 20240601;
  for (auto& b : in) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return in;
}

double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Loads the kernel with its input into a fresh session.
void Start(const std::string& path, const std::vector<uint8_t>& input, Engine engine,
           bool recording) {
  std::string error;
  debug::DebugUseEngine(engine);
  if (!debug::DebugLoad(path, "", error)) Die(path + ": " + error);
  if (!recording && !debug::DebugRecordStop(error)) Die(error);
  if (!debug::DebugWriteMemory(ZEK_INPUT, input, error)) Die(path + ": " + error);
}

// Runs to the end; returns seconds, the checksum through `sum` and the steps through `steps`.
double ToEnd(uint32_t& sum, uint64_t& steps) {
  const auto t = Clock::now();
  debug::StopInfo s;
  do {
    s = debug::DebugContinue();
  } while (s.kind != debug::StopKind::Exited && s.kind != debug::StopKind::NotRunning);
  const double seconds = Since(t);
  if (s.kind != debug::StopKind::Exited || s.exit.kind != ExitKind::Halt) Die("no halt at the end");
  sum = gMachine.R[1];
  steps = debug::DebugStep();
  return seconds;
}

double RunVariant(Variant v, const std::string& path, const std::vector<uint8_t>& input,
                  uint32_t& sum, uint64_t& steps) {
  std::string error;
  const bool recording = v == kRecord || v == kReverse;
  Start(path, input, v == kFast ? Engine::Interpret : DefaultEngine(), recording);
  if (v == kBreak || v == kReverse) {
    if (!debug::DebugBreakAt(ZEK_INPUT + ZEK_INPUT_LEN - 2, "", false, error)) Die(error);
  }
  if (v == kWatch && !debug::DebugWatch(std::to_string(ZEK_INPUT), 4, error)) Die(error);
  double seconds = ToEnd(sum, steps);
  if (v == kReverse) {
    const auto t = Clock::now();
    const debug::StopInfo s = debug::DebugReverseContinue();
    seconds = Since(t);
    if (s.kind != debug::StopKind::HistoryStart || debug::DebugStep() != 0) {
      Die("reverse-continue did not reach the start");
    }
  }
  debug::DebugUnload();
  return seconds;
}

// Seconds from a pause request 1 ms into continue (`forward`) or reverse-continue to the Paused
// stop; negative when the command ended before the request.
double PauseLatency(const std::string& path, const std::vector<uint8_t>& input, bool forward) {
  std::string error;
  Start(path, input, DefaultEngine(), true);
  if (!debug::DebugBreakAt(ZEK_INPUT + ZEK_INPUT_LEN - 2, "", false, error)) Die(error);
  if (!forward) {
    uint32_t sum = 0;
    uint64_t steps = 0;
    ToEnd(sum, steps);
  }
  debug::StopInfo s;
  Clock::time_point ended;
  std::thread run([&] {
    s = forward ? debug::DebugContinue() : debug::DebugReverseContinue();
    ended = Clock::now();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto asked = Clock::now();
  debug::DebugRequestPause();
  run.join();
  debug::gDebug.pause.store(false);
  debug::DebugUnload();
  if (s.kind != debug::StopKind::Paused) return -1;
  return std::chrono::duration<double>(ended - asked).count();
}

}  // namespace
}  // namespace zek

int main(int argc, char** argv) {
  using namespace zek;
  int reps = 5;
  std::string dir = ZEK_KERNEL_DIR;
  for (int i = 1; i < argc; ++i) {
    if (RepsArgument(argc, argv, i, reps)) continue;
    if (argv[i][0] == '-') Die("usage: zek_debug_bench [--reps N] [KERNEL_DIR]");
    dir = argv[i];
  }
  const std::vector<uint8_t> input = MakeInput();
  std::printf(
      "debugger stops on the %s engine, %d repetitions after a warm-up, medians; ratios "
      "against the plain run (reverse: against the recorded run)\n",
      EngineName(DefaultEngine()), reps);
  std::printf("%-11s %11s %9s %9s %8s %8s %8s %9s\n", "kernel", "steps", "plain ms", "fastloop",
              "break", "watch", "record", "reverse");
  std::vector<double> ratios[kVariants];
  for (const char* name : kKernels) {
    const std::string path = dir + "/" + name + ".zek";
    std::vector<double> times[kVariants];
    uint64_t count = 0;
    uint32_t want = 0;
    for (int rep = -1; rep < reps; ++rep) {
      for (int v = 0; v < kVariants; ++v) {
        uint32_t sum = 0;
        uint64_t steps = 0;
        const double t = RunVariant(static_cast<Variant>(v), path, input, sum, steps);
        if (rep == -1 && v == 0) {
          want = sum;
          count = steps;
        }
        if (sum != want || steps != count) Die(std::string(name) + ": runs differ");
        if (rep >= 0) times[v].push_back(t);
      }
    }
    double m[kVariants];
    for (int v = 0; v < kVariants; ++v) m[v] = Median(times[v]);
    // reverse-continue against the recorded forward run of the same span
    const double r[kVariants] = {m[kFast] / m[kPlain],   1,
                                 m[kBreak] / m[kPlain],  m[kWatch] / m[kPlain],
                                 m[kRecord] / m[kPlain], m[kReverse] / m[kRecord]};
    for (int v = 0; v < kVariants; ++v) ratios[v].push_back(r[v]);
    std::printf("%-11s %11llu %9.2f %8.2fx %7.2fx %7.2fx %7.2fx %8.2fx\n", name,
                static_cast<unsigned long long>(count), m[kPlain] * 1e3, r[kFast], r[kBreak],
                r[kWatch], r[kRecord], r[kReverse]);
  }
  std::printf("%-11s %11s %9s %8.2fx %7.2fx %7.2fx %7.2fx %8.2fx\n", "median", "", "",
              Median(ratios[kFast]), Median(ratios[kBreak]), Median(ratios[kWatch]),
              Median(ratios[kRecord]), Median(ratios[kReverse]));
  std::printf("%-11s %11s %9s %8.2fx %7.2fx %7.2fx %7.2fx %8.2fx\n", "worst", "", "",
              *std::max_element(ratios[kFast].begin(), ratios[kFast].end()),
              *std::max_element(ratios[kBreak].begin(), ratios[kBreak].end()),
              *std::max_element(ratios[kWatch].begin(), ratios[kWatch].end()),
              *std::max_element(ratios[kRecord].begin(), ratios[kRecord].end()),
              *std::max_element(ratios[kReverse].begin(), ratios[kReverse].end()));
  double longest[2] = {-1, -1};
  int taken[2] = {0, 0};
  for (const char* name : kKernels) {
    const std::string path = dir + "/" + name + ".zek";
    for (int rep = 0; rep < reps; ++rep) {
      for (int forward = 0; forward < 2; ++forward) {
        const double t = PauseLatency(path, input, forward == 1);
        if (t < 0) continue;
        ++taken[forward];
        longest[forward] = std::max(longest[forward], t);
      }
    }
  }
  std::printf(
      "pause taken after at most %.3f ms in continue (%d runs), %.3f ms in "
      "reverse-continue (%d runs)\n",
      longest[1] * 1e3, taken[1], longest[0] * 1e3, taken[0]);
  return 0;
}
