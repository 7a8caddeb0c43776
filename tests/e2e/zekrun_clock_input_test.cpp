// zekrun with the clock and input services: a scripted session replays to the same state on
// every engine and in counted runs, the virtual clock follows --fps, a real wait ends at the time
// limit, and bad options and scripts are usage errors naming what is wrong.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "asm/assembler.h"
#include "run_util.h"

namespace zek::test {
namespace {

// Counts frames and sums every event's fields and the missed slots until Escape goes down; then
// reads the clock. R9 frames, R8 the sum, R11 the time of the last full frame, R12/R13 the end.
constexpr char kGame[] = R"(
        .extensions clock, input
        .memory 0x1000
start:  li      r8, 0
        li      r9, 0
frame:  trap    4, 1
        add     r9, 1
        add     r8, r2
poll:   trap    5, 0
        cmp     r1, 0
        jr.z    idle
        add     r8, r1
        add     r8, r2
        add     r8, r3
        add     r8, r4
        cmp     r1, 1
        jr.nz   poll
        cmp     r2, 27
        jr.z    quit
        jr      poll
idle:   trap    5, 2
        add     r8, r1
        add     r8, r2
        add     r8, r3
        li      r10, 3000
spin:   sub     r10, 1
        jr.nz   spin
        trap    4, 0
        mov     r11, r1
        jmp     frame
quit:   trap    4, 0
        mov     r12, r1
        mov     r13, r2
        halt
)";

constexpr char kScript[] =
    "# a short session\n"
    "3 key-down right\n"
    "3 char d\n"
    "10 key-up right\n"
    "12 pointer 5 7\n"
    "12 button-down 1\n"
    "13 pointer 6 9\n"
    "14 button-up 1\n"
    "20 key-down shift\n"
    "20 key-down a\n"
    "21 focus-lost\n"
    "30 key-down escape\n";

void Write(const ScratchDir& dir, const std::string& name, const std::string& text) {
  std::ofstream(dir / name, std::ios::binary) << text;
}

void Build(const ScratchDir& dir, const std::string& name, const std::string& source) {
  const as::Result r = as::AssembleText(source, "prog.zs");
  ASSERT_TRUE(r.ok) << r.diagnostics;
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(r.image.data()), std::streamsize(r.image.size()));
}

nlohmann::json State(const ScratchDir& dir, const std::string& name) {
  std::ifstream in(dir / name);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str(), nullptr, false);
}

TEST(ZekrunClockInput, AScriptedSessionReplaysToTheSameStateEverywhere) {
  ScratchDir dir;
  Build(dir, "game.zek", kGame);
  Write(dir, "in.txt", kScript);
  const std::string runs[] = {
      "--engine interpret",
      "--engine interpret",
      "--engine reference",
      "--engine translate",
      "--max-steps 100000000",              // counted in slices
      "--trace trace.txt --trace-limit 1",  // one instruction at a time
  };
  nlohmann::json first;
  for (size_t i = 0; i < std::size(runs); ++i) {
    SCOPED_TRACE(runs[i]);
    if (runs[i].find("translate") != std::string::npos) {
      // The translator may be missing from this build; zekrun then refuses the name.
      const RunResult probe = RunZekrun(dir, "--engine translate --max-steps 1 game.zek");
      if (probe.status == 2) continue;
    }
    const std::string state = "s" + std::to_string(i) + ".json";
    const RunResult r = RunZekrun(dir, runs[i] + " --input in.txt --state " + state + " game.zek");
    ASSERT_EQ(r.status, 0) << r.errors;
    nlohmann::json s = State(dir, state);
    ASSERT_FALSE(s.is_discarded());
    EXPECT_EQ(s["exit"]["kind"], "halt");
    s["exit"].erase("steps");
    if (i == 0) {
      first = s;
      // Escape at slot 30 ends the run in frame 30; 30 frames at 60 per second.
      EXPECT_EQ(s["R"][9], 30);
      EXPECT_GE(s["R"][12].get<uint32_t>(), 500'000u);
      EXPECT_LT(s["R"][12].get<uint32_t>(), 516'667u);
      EXPECT_EQ(s["R"][13], 0);
      continue;
    }
    EXPECT_EQ(s, first);
  }
}

// The frame rate sets the slot length of the virtual clock: 30 frames take 30 / fps seconds.
TEST(ZekrunClockInput, FpsSetsTheVirtualFrameLength) {
  ScratchDir dir;
  Build(dir, "game.zek", kGame);
  Write(dir, "in.txt", "30 key-down escape\n");
  for (const int fps : {1, 30, 1000}) {
    SCOPED_TRACE(fps);
    const RunResult r =
        RunZekrun(dir, "--fps " + std::to_string(fps) + " --input in.txt --state s.json game.zek");
    ASSERT_EQ(r.status, 0) << r.errors;
    const nlohmann::json s = State(dir, "s.json");
    EXPECT_EQ(s["R"][9], 30);
    const uint64_t us = s["R"][12].get<uint64_t>() | s["R"][13].get<uint64_t>() << 32;
    EXPECT_GE(us, 30'000'000u / static_cast<uint64_t>(fps));
    EXPECT_LT(us, 31'000'000u / static_cast<uint64_t>(fps));
  }
}

// Without the tag, traps 4 and 5 resume at once: the program spins through them unchanged.
TEST(ZekrunClockInput, UntaggedImagesKeepTheirRegisters) {
  ScratchDir dir;
  Build(dir, "plain.zek",
        ".memory 0x1000\nstart: li r1, 7\nli r2, 8\nli r4, 9\ntrap 4, 1\ntrap 4, 2\ntrap 5, 0\n"
        "trap 5, 2\nhalt\n");
  Write(dir, "in.txt", "0 key-down a\n0 pointer 1 1\n");
  const RunResult r = RunZekrun(dir, "--input in.txt --state s.json plain.zek");
  ASSERT_EQ(r.status, 0) << r.errors;
  const nlohmann::json s = State(dir, "s.json");
  EXPECT_EQ(s["R"][0], 2);  // the last trap's function code
  EXPECT_EQ(s["R"][1], 7);
  EXPECT_EQ(s["R"][2], 8);
  EXPECT_EQ(s["R"][3], 0);
  EXPECT_EQ(s["R"][4], 9);
}

// A real 10-second sleep ends at the time limit; the state is written as for any timeout.
TEST(ZekrunClockInput, TheTimeLimitCutsARealWaitShort) {
  ScratchDir dir;
  Build(dir, "sleep.zek",
        ".extensions clock\n.memory 0x1000\nstart: li r1, 10000\ntrap 4, 2\nhalt\n");
  const RunResult r = RunZekrun(dir, "--clock real --timeout 0.2 --state s.json sleep.zek");
  EXPECT_EQ(r.status, 124) << r.errors;
  EXPECT_EQ(r.errors.find("did not stop"), std::string::npos) << r.errors;
  const nlohmann::json s = State(dir, "s.json");
  EXPECT_EQ(s["exit"]["kind"], "timeout");
}

TEST(ZekrunClockInput, BadOptionsAndScriptsAreNamed) {
  ScratchDir dir;
  Build(dir, "game.zek", kGame);
  Write(dir, "bad.txt", "# header\n5 key-down left\n\n7 key-dwn left\n");
  Write(dir, "late.txt", "5 char a\n2 char b\n");
  // clang-format off
  const struct { std::string args; int status; std::string error; } cases[] = {
      {"--input bad.txt game.zek",     2, "zekrun: --input bad.txt: line 4: unknown event 'key-dwn'\n"},
      {"--input late.txt game.zek",    2, "zekrun: --input late.txt: line 2: slot 2 is before the previous line's 5\n"},
      {"--input none.txt game.zek",    1, "zekrun: cannot read none.txt: No such file or directory\n"},
      {"--clock wall game.zek",        2, "zekrun: --clock: "},
      {"--fps 0 game.zek",             2, "zekrun: --fps: "},
      {"--fps 1001 game.zek",          2, "zekrun: --fps: "},
      {"--fps many game.zek",          2, "zekrun: --fps: "},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const RunResult r = RunZekrun(dir, c.args + " --state s.json");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.errors.substr(0, c.error.size()), c.error);
    EXPECT_FALSE(std::filesystem::exists(dir / "s.json"));
  }
}

// Reserved feature bits are ignored with one note; the known ones still work.
TEST(ZekrunClockInput, ReservedFeatureBitsAreNoted) {
  ScratchDir dir;
  Build(dir, "odd.zek", ".extensions clock, 0x40\nstart: trap 4, 1\nhalt\n");
  const RunResult r = RunZekrun(dir, "--state s.json odd.zek");
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_NE(r.errors.find("zekrun: note: odd.zek asks for unknown extensions 0x40; ignored\n"),
            std::string::npos)
      << r.errors;
  EXPECT_EQ(State(dir, "s.json")["R"][1], 1);
}

}  // namespace
}  // namespace zek::test
