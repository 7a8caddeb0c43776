// Frame conversion for the window: a 1920 x 1080 frame at 8 bits per pixel with a palette, at 24
// and at 1 bit per pixel, converted by ConvertFrame, beside a memcpy of the same number of output
// bytes. Medians of interleaved repetitions after a warm-up, with min and max.
//
//   zek_frame_bench [--reps N]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "asm/encoder.h"
#include "core/machine.h"
#include "platform/headless.h"
#include "services/display.h"
#include "services/frame.h"
#include "stats.h"

namespace zek {
namespace {

// Times ConvertFrame against a plain memory copy for each entry of kDepths. LoadMachine fills the
// machine with pseudo-random bytes once, then main selects palette and mode through Service before
// timing the two operations in turn. gFrameMachine holds the pixels and gFrameDisplay the mode,
// and both carry over between depths, so the load and InitDisplay must precede the first service
// call.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr uint32_t kPalette = 0x100;
constexpr uint32_t kFrame = 0x1000;

struct Depth {
  const char* name;
  uint32_t mode;  // set-mode index
  uint32_t bits;
};

// clang-format off
const Depth kDepths[] = {
  {"8 bpp + palette", 4, 8},
  {"24 bpp",          6, 24},
  {"1 bpp",           2, 1},
};
// clang-format on

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "zek_frame_bench: %s\n", what.c_str());
  std::exit(1);
}

MachineState gFrameMachine;
DisplayState gFrameDisplay;

// A machine big enough for the 24-bit frame, with pseudo-random pixels and palette.
void LoadMachine() {
  enc::Header h;
  // At 24 bits a row takes at least 1920 * 3 = 5760 bytes, so the frame needs at least 6,220,800;
  // the smaller depths fit in the same space.
  h.minMemory = kFrame + static_cast<uint32_t>(RowStride(24, kWidth) * kHeight) + 64;
  const std::string path = "/tmp/zek-frame-bench-" + std::to_string(getpid()) + ".zek";
  enc::Code code;
  enc::Emit(code, 0xFF, 0, 0);
  if (!enc::WriteFile(path, enc::BuildImage(h, code.bytes)) || !LoadImage(path, gFrameMachine)) {
    Die("cannot load the frame machine");
  }
  std::remove(path.c_str());
  uint32_t x = 7;
  // The low bits of this generator repeat with short periods, so bits 16 to 23 are stored: seed 7
  // gives 0x6C first. Program bytes may be overwritten because this benchmark runs no instruction.
  for (uint32_t a = kPalette; a < gFrameMachine.limit; ++a) {
    x = x * 1103515245u + 12345u;
    gFrameMachine.memory[a] = static_cast<uint8_t>(x >> 16);
  }
}

void Service(uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3, uint32_t r4) {
  MachineState& m = gFrameMachine;
  m.R[0] = r0;
  m.R[1] = r1;
  m.R[2] = r2;
  m.R[3] = r3;
  m.R[4] = r4;
  DisplayService(m, gFrameDisplay);
}

}  // namespace
}  // namespace zek

int main(int argc, char** argv) {
  using namespace zek;
  int reps = 21;
  for (int i = 1; i < argc; ++i) {
    if (!RepsArgument(argc, argv, i, reps)) {
      Die(std::string("unknown argument ") + argv[i] + " (usage: zek_frame_bench [--reps N])");
    }
  }
  LoadMachine();
  InitDisplay(kWidth, kHeight, 0, 0, gFrameDisplay);
  platform::ResetHeadless();

  const size_t outBytes = size_t{kWidth} * kHeight * 4;
  std::vector<uint32_t> out(outBytes / 4);
  // Filling copy with ones writes its pages before any timing. The end of source stays zero if the
  // machine is smaller than the 8,294,400 output bytes.
  std::vector<uint8_t> source(outBytes), copy(outBytes, 1);
  std::memcpy(source.data(), gFrameMachine.memory, std::min<size_t>(outBytes, gFrameMachine.limit));

  std::printf("%dx%d frames, %d interleaved repetitions; medians [min..max]\n", kWidth, kHeight,
              reps);
  std::printf("%-16s %9s %9s  %-22s\n", "depth", "ms/frame", "memcpy ms", "convert / memcpy");
  for (const Depth& d : kDepths) {
    Service(6, 256, kPalette, 0, 0);  // palette
    Service(2, kWidth, kHeight, d.mode, kFrame);
    // Service returns nothing, so a refused mode shows only here; otherwise the previous depth
    // would be timed under this name.
    if (gFrameDisplay.mode.load() != d.mode) Die(std::string("mode refused: ") + d.name);
    std::vector<double> convert, baseline, ratio;
    // Round -1 warms up both operations and is dropped; -1 & 1023 is 1023, so the reads below stay
    // in range.
    for (int rep = -1; rep < reps; ++rep) {
      const auto t0 = std::chrono::steady_clock::now();
      ConvertFrame(gFrameMachine, gFrameDisplay, out.data(), size_t{kWidth} * 4, kWidth, kHeight);
      const auto t1 = std::chrono::steady_clock::now();
      std::memcpy(copy.data(), source.data(), outBytes);
      const auto t2 = std::chrono::steady_clock::now();
      // Keep both results observable.
      if (out[rep & 1023] == 0 && copy[rep & 1023] == 0) std::printf(" ");
      if (rep < 0) continue;
      convert.push_back(std::chrono::duration<double>(t1 - t0).count());
      baseline.push_back(std::chrono::duration<double>(t2 - t1).count());
      // Pairs the times of one round, so the median ratio can differ from the ratio of medians:
      // 2/1, 4/4 and 9/3 give 2, but medians 4 and 3 give 1.33.
      ratio.push_back(convert.back() / baseline.back());
    }
    std::printf("%-16s %9.3f %9.3f  %6.2f [%5.2f..%5.2f]\n", d.name, Median(convert) * 1e3,
                Median(baseline) * 1e3, Median(ratio),
                *std::min_element(ratio.begin(), ratio.end()),
                *std::max_element(ratio.begin(), ratio.end()));
  }
  return 0;
}
