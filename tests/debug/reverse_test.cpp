// Reverse execution on random programs that call the display and file services: every state the
// debugger goes back (or forward again) to equals a plain run of the same number of steps, and
// the files the program writes come out as in a plain run, so no service call ran twice.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "core/machine.h"
#include "debug/session.h"
#include "debug_util.h"
#include "engine/engine.h"
#include "exec/run.h"
#include "services/display.h"
#include "services/files.h"

namespace zek {
namespace {

using Rng = std::mt19937;

constexpr uint32_t kSeed = 20261222;
constexpr int kPrograms = 12;
constexpr int kMovesPerProgram = 25;

uint32_t Below(Rng& rng, uint32_t n) {
  return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng);
}

std::string Reg(Rng& rng) {
  return "r" + std::to_string(5 + Below(rng, 7));
}  // r5..r11

// A loop of random arithmetic, loads and stores into `data`, with a service call in each round:
// appends to a log file, reads it back, repaints, loads a palette, or a trap no service takes.
std::string RandomProgram(Rng& rng) {
  static const char* const kAlu[] = {"add", "sub", "xor", "and", "or", "mul"};
  static const int kQuick[] = {1, 2, 4, 8, -1, -2, -4, -8, 10, -12, 24};
  std::ostringstream s;
  s << "        .memory 0x3000\n        .stack stack\n"
    << "start:  li r13, data\n        li r12, " << 4 + Below(rng, 8) << "\n";
  for (int r = 5; r <= 11; ++r) s << "        li r" << r << ", " << rng() % 65536 << "\n";
  s << "        li r1, 16\n        li r2, 8\n        li r3, 4\n        li r4, frame\n"
    << "        trap 1, 2\n";
  s << "loop:\n";
  const int rounds = 2 + int(Below(rng, 3));
  for (int round = 0; round < rounds; ++round) {
    const int n = 3 + int(Below(rng, 10));
    for (int i = 0; i < n; ++i) {
      switch (Below(rng, 7)) {
        case 0:
          s << "        " << kAlu[Below(rng, 6)] << " " << Reg(rng) << ", " << Reg(rng) << "\n";
          break;
        case 1: s << "        shl " << Reg(rng) << ", " << Below(rng, 32) << "\n"; break;
        case 2: s << "        addq " << Reg(rng) << ", " << kQuick[Below(rng, 11)] << "\n"; break;
        case 3: s << "        stw " << Reg(rng) << ", [r13+" << 4 * Below(rng, 60) << "]\n"; break;
        case 4: s << "        stb " << Reg(rng) << ", [r13+" << Below(rng, 240) << "]\n"; break;
        case 5: s << "        ldw " << Reg(rng) << ", [r13+" << 4 * Below(rng, 60) << "]\n"; break;
        default: s << "        li " << Reg(rng) << ", " << rng() % 65536 << "\n"; break;
      }
    }
    switch (Below(rng, 5)) {
      case 0:  // append 16 bytes of data to the log
        s << "        li r1, logname\n        trap 3, 4\n        li r1, data\n        li r3, 16\n"
          << "        trap 3, 8\n        trap 3, 5\n";
        break;
      case 1:  // read the log's first bytes back over data
        s << "        li r1, logname\n        trap 3, 2\n        li r1, data+" << 4 * Below(rng, 32)
          << "\n        li r3, 12\n        trap 3, 7\n        trap 3, 5\n";
        break;
      case 2: s << "        trap 1, 7\n"; break;
      case 3: s << "        li r1, 4\n        li r2, data\n        trap 1, 6\n"; break;
      default: s << "        trap " << 4 + Below(rng, 200) << "\n"; break;
    }
  }
  s << "        addq r12, -1\n        jr.nz loop\n        halt\n"
    << "logname: .byte \"log.bin\", 0\n"
    << "        .align 4\ndata:   .space 256\nframe:  .space 64\nstack:  .space 64\n";
  return s.str();
}

struct Plain {
  MachineState m{};
  DisplayState d{};
  FileTable files{};
  ~Plain() {
    ResetFiles(files);
    ResetMachine(m);
  }
};

// A plain run of `steps` instructions in `dir`: the services called as the host calls them.
void PlainRun(Plain& p, const std::string& image, const std::filesystem::path& dir,
              uint64_t steps) {
  test::InDir in(dir);
  ResetMachine(p.m);
  InitDisplay(256, 192, 0, 0, p.d);
  ASSERT_TRUE(LoadImage(image, p.m));
  uint64_t done = 0;
  while (done < steps) {
    uint64_t left = steps - done;
    const RunExit e = Run(p.m, RunPolicy::Budgeted(left));
    done = steps - left;
    if (e.kind == ExitKind::Trap && e.code == 1) DisplayService(p.m, p.d);
    if (e.kind == ExitKind::Trap && e.code == 3) FileService(p.m, p.files);
    if (e.kind == ExitKind::Halt || e.kind == ExitKind::Fault ||
        (e.kind == ExitKind::Trap && e.code == 0)) {
      break;
    }
  }
}

// The debugged machine against a plain run of as many steps.
::testing::AssertionResult SameAsPlainRun(const std::string& image) {
  const uint64_t step = debug::DebugStep();
  test::ScratchDir dir;
  Plain p;
  PlainRun(p, image, dir.path, step);
  const MachineState& m = gMachine;
  if (std::memcmp(m.R, p.m.R, sizeof m.R) || std::memcmp(m.S, p.m.S, sizeof m.S) ||
      std::memcmp(m.X, p.m.X, sizeof m.X)) {
    return ::testing::AssertionFailure() << "registers differ at step " << step << ": pc "
                                         << m.S[kSavedPC] << " against " << p.m.S[kSavedPC];
  }
  if (std::memcmp(m.memory, p.m.memory, size_t{m.limit} + kGuardBytes) != 0) {
    return ::testing::AssertionFailure() << "memory differs at step " << step;
  }
  if (gDisplay.mode.load() != p.d.mode.load() ||
      gDisplay.palette[1].load() != p.d.palette[1].load()) {
    return ::testing::AssertionFailure() << "display state differs at step " << step;
  }
  return ::testing::AssertionSuccess();
}

// On every engine the build has, against plain runs on the interpreter.
class ReverseOnEngine : public ::testing::TestWithParam<Engine> {};

TEST_P(ReverseOnEngine, RandomProgramsWithServiceCallsMatchPlainRuns) {
  if (!EngineBuilt(GetParam())) GTEST_SKIP() << "not in this build";
  debug::DebugUseEngine(GetParam());
  Rng rng(kSeed);
  for (int program = 0; program < kPrograms; ++program) {
    SCOPED_TRACE("program " + std::to_string(program));
    test::ScratchDir work;
    const std::string image = (work.path / "prog.zek").string();
    const std::string source = RandomProgram(rng);
    ASSERT_EQ(test::AssembleTo(source, image), "") << source;

    test::InDir in(work.path);
    std::string error;
    ASSERT_TRUE(debug::DebugLoad(image, "", error)) << error;
    debug::DebugSetSnapshotInterval(5 + Below(rng, 40));
    const debug::StopInfo end = debug::DebugContinue();
    ASSERT_EQ(end.kind, debug::StopKind::Exited);
    ASSERT_EQ(end.exit.kind, ExitKind::Halt) << source;
    const uint64_t last = debug::DebugStep();
    ASSERT_TRUE(SameAsPlainRun(image));

    for (int move = 0; move < kMovesPerProgram; ++move) {
      const uint64_t before = debug::DebugStep();
      const uint64_t n = 1 + Below(rng, uint32_t(std::min<uint64_t>(last, 300)));
      if (Below(rng, 3) != 0 && before > 0) {
        const uint64_t back = std::min(n, before);
        const debug::StopInfo s = debug::DebugReverseStepInstructions(back);
        ASSERT_NE(s.kind, debug::StopKind::NotRunning);
        ASSERT_EQ(debug::DebugStep(), before - back);
        ASSERT_TRUE(debug::DebugInPast());
      } else if (before < last) {
        debug::DebugStepInstructions(std::min(n, last - before));
        ASSERT_EQ(debug::DebugStep(), before + std::min(n, last - before));
      }
      ASSERT_TRUE(SameAsPlainRun(image)) << "after move " << move << "\n" << source;
    }

    // Back to the end: the files are those of one plain run, so no call was made again.
    if (debug::DebugStep() < last) debug::DebugContinue();
    ASSERT_EQ(debug::DebugStep(), last);
    EXPECT_FALSE(debug::DebugInPast());
    const auto written = test::DataFiles(work.path);
    debug::DebugUnload();
    test::ScratchDir plainDir;
    {
      Plain p;
      PlainRun(p, image, plainDir.path, last);
    }
    EXPECT_EQ(written, test::DataFiles(plainDir.path)) << source;
  }
  debug::DebugUseEngine(DefaultEngine());
}

INSTANTIATE_TEST_SUITE_P(Engines, ReverseOnEngine,
                         ::testing::Values(Engine::Translate, Engine::Interpret, Engine::Reference),
                         [](const ::testing::TestParamInfo<Engine>& i) {
                           return std::string(EngineName(i.param));
                         });

// Going back past the start of the history stops there and says so.
TEST(ReverseExecution, StopsAtTheStartOfTheHistory) {
  Rng rng(kSeed + 1);
  test::ScratchDir work;
  const std::string image = (work.path / "prog.zek").string();
  ASSERT_EQ(test::AssembleTo(RandomProgram(rng), image), "");
  test::InDir in(work.path);
  std::string error;
  ASSERT_TRUE(debug::DebugLoad(image, "", error)) << error;
  EXPECT_EQ(debug::DebugReverseStepInstructions(1).kind, debug::StopKind::NotRunning);
  debug::DebugStepInstructions(10);
  EXPECT_EQ(debug::DebugReverseStepInstructions(11).kind, debug::StopKind::HistoryStart);
  EXPECT_EQ(debug::DebugStep(), 0u);
  std::string why;
  debug::DebugStepInstructions(3);
  EXPECT_FALSE(debug::DebugAssign("r5 = 1", why)) << "a change in the past is refused";
  debug::DebugUnload();
}

// A change made in the present is part of the history: going back before it and forward again
// brings it back, and going back before it undoes it.
TEST(ReverseExecution, ReplaysTheUsersChanges) {
  Rng rng(kSeed + 2);
  test::ScratchDir work;
  const std::string image = (work.path / "prog.zek").string();
  ASSERT_EQ(test::AssembleTo(RandomProgram(rng), image), "");
  test::InDir in(work.path);
  std::string error;
  ASSERT_TRUE(debug::DebugLoad(image, "", error)) << error;
  debug::DebugSetSnapshotInterval(4);
  debug::DebugStepInstructions(10);
  const uint32_t before = gMachine.R[14];
  ASSERT_TRUE(debug::DebugAssign("r14 = 0x5A5A", error)) << error;
  debug::DebugStepInstructions(7);
  const uint32_t r14 = gMachine.R[14];
  debug::DebugReverseStepInstructions(8);
  EXPECT_EQ(gMachine.R[14], before);
  debug::DebugStepInstructions(1);
  EXPECT_EQ(gMachine.R[14], 0x5A5Au);
  debug::DebugStepInstructions(7);
  EXPECT_EQ(gMachine.R[14], r14);
  EXPECT_FALSE(debug::DebugInPast());
  debug::DebugUnload();
}

// A bounded history drops its oldest snapshots: going back stops at the oldest one kept, whose
// state is still the plain run's.
TEST(ReverseExecution, BoundedHistoryKeepsTheNewestPart) {
  Rng rng(kSeed + 3);
  test::ScratchDir work;
  const std::string image = (work.path / "prog.zek").string();
  ASSERT_EQ(test::AssembleTo(RandomProgram(rng), image), "");
  test::InDir in(work.path);
  std::string error;
  ASSERT_TRUE(debug::DebugLoad(image, "", error)) << error;
  debug::DebugSetSnapshotInterval(3);
  debug::DebugSetHistoryLimit(24 * 1024);
  ASSERT_EQ(debug::DebugContinue().kind, debug::StopKind::Exited);
  const uint64_t last = debug::DebugStep();
  EXPECT_LE(debug::DebugHistoryBytes(), 24 * 1024 + 2 * 8192 + gMachine.limit + kBufferSlack);
  EXPECT_EQ(debug::DebugReverseStepInstructions(last).kind, debug::StopKind::HistoryStart);
  EXPECT_GT(debug::DebugStep(), 0u) << "the oldest snapshots were dropped";
  EXPECT_TRUE(SameAsPlainRun(image));
  debug::DebugStepInstructions(5);
  EXPECT_TRUE(SameAsPlainRun(image));
  debug::DebugUnload();
  debug::DebugSetHistoryLimit(uint64_t{512} << 20);
}

}  // namespace
}  // namespace zek

namespace zek {
namespace {

// The clock and input services are recorded like the others: going back and forth through a
// paced program that polls scripted input gives every step the registers of the first run,
// without polling or waiting again (the queue stays drained, the clock where the run left it).
TEST(ReverseExecution, ReplaysTheClockAndInputServices) {
  test::ScratchDir work;
  const std::string image = (work.path / "paced.zek").string();
  ASSERT_EQ(test::AssembleTo(R"(
        .extensions clock, input
start:  li      r8, 0
        li      r9, 0
loop:   trap    4, 1
        add     r8, r1
        trap    5, 0
        add     r8, r1
        add     r8, r2
        add     r8, r4
        trap    4, 0
        add     r8, r1
        add     r9, 1
        cmp     r9, 12
        jr.nz   loop
        halt
)",
                             image),
            "");
  test::InDir in(work.path);
  debug::DebugSetInputScript(
      {{kEvKeyDown, kKeyLeft, 0, 2}, {kEvChar, 'x', 0, 2}, {kEvPointer, 3, 4, 7}});
  std::string error;
  ASSERT_TRUE(debug::DebugLoad(image, "", error)) << error;
  debug::DebugSetSnapshotInterval(5);
  std::vector<std::vector<uint32_t>> first;  // R after each step
  while (!debug::gDebug.exited) {
    debug::DebugStepInstructions(1);
    first.emplace_back(gMachine.R, gMachine.R + 16);
    ASSERT_LT(first.size(), 1000u);
  }
  const uint64_t nowNs = ClockNowNs();
  ASSERT_EQ(gInput.next, gInput.script.size());
  ASSERT_EQ(gInput.count, 0u);
  EXPECT_NE(first.back()[8], 0u);
  const size_t steps = first.size();
  debug::DebugReverseStepInstructions(steps);
  EXPECT_EQ(debug::DebugStep(), 0u);
  for (size_t i = 0; i < steps; ++i) {
    debug::DebugStepInstructions(1);
    ASSERT_EQ(std::vector<uint32_t>(gMachine.R, gMachine.R + 16), first[i]) << "step " << i + 1;
    if (i == steps / 2) {
      debug::DebugReverseStepInstructions(steps / 3);
      debug::DebugStepInstructions(steps / 3);
      ASSERT_EQ(std::vector<uint32_t>(gMachine.R, gMachine.R + 16), first[i])
          << "back, step " << i + 1;
    }
  }
  EXPECT_EQ(ClockNowNs(), nowNs);
  debug::DebugUnload();
  debug::DebugSetInputScript({});
}

}  // namespace
}  // namespace zek
