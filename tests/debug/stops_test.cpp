// Breakpoints and watchpoints that end the runs themselves: every stop of `continue` and of
// `reverse-continue`, on every engine, is the stop a run single-stepped on the reference loop
// makes, with the same step, registers and memory; a pause request ends a long reverse-continue
// and a run that never ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "core/machine.h"
#include "debug/session.h"
#include "debug_util.h"
#include "engine/engine.h"
#include "exec/reference.h"
#include "exec/run.h"

namespace zek {
namespace {

struct Program {
  const char* name;
  const char* source;
  std::vector<const char*> breakpoints;                   // labels
  std::vector<std::pair<const char*, uint32_t>> watches;  // label and length
};

// Each program ends on a halt and calls no service.
const Program kPrograms[] = {
    {"fused_add_branch",  // the branch after a small add runs in the add's handler
     "        .memory 0x1000\n"
     "start:  li r5, 0\n        li r12, 40\n"
     "loop:   addq r5, 4\n        xor r6, r5\n        addq r12, -1\n"
     "br:     jr.nz loop\n        halt\n",
     {"br", "loop"},
     {}},
    {"entry_and_calls",  // the entry stops the first run; calls and returns
     "        .memory 0x1000\n        .stack stack\n"
     "start:  li r12, 7\n"
     "again:  call f\n        addq r12, -1\n        jr.nz again\n        halt\n"
     "f:      addq r7, 1\nfret:   ret\n"
     "        .align 4\n        .space 64\nstack:\n",
     {"start", "f", "fret"},
     {}},
    {"watch_sizes",  // byte, half and word stores into and beside the watched ranges
     "        .memory 0x1000\n"
     "start:  li r13, data\n        li r12, 9\n        li r5, 0\n"
     "loop:   addq r5, 1\n"
     "        stb r5, [r13+3]\n"                     // in the first range (data+2..data+5)
     "        sth r12, [r13+6]\n"                    // beside it
     "        stw r5, [r13]\n"                       // overlaps its start
     "        li r6, 0\n        stw r6, [r13+16]\n"  // a store that changes nothing
     "        stb r12, [r13+33]\n"                   // the second range
     "        addq r12, -1\n        jr.nz loop\n        halt\n"
     "        .align 4\ndata:   .space 64\n",
     {},
     {{"data+2", 4}, {"data+16", 4}, {"data+32", 2}}},
    {"watch_and_break",  // a watch stop and a breakpoint at the same place
     "        .memory 0x1000\n"
     "start:  li r13, data\n        li r12, 6\n"
     "loop:   stw r12, [r13]\n"
     "after:  addq r12, -1\n        jr.nz loop\n        halt\n"
     "        .align 4\ndata:   .space 16\n",
     {"after", "loop"},
     {{"data", 4}}},
};

struct State {
  uint64_t step = 0;
  uint32_t R[16], S[16], X[16];
  std::vector<uint8_t> memory;
  bool operator==(const State&) const = default;
};

State Capture(uint64_t step) {
  State s;
  s.step = step;
  std::memcpy(s.R, gMachine.R, sizeof s.R);
  std::memcpy(s.S, gMachine.S, sizeof s.S);
  std::memcpy(s.X, gMachine.X, sizeof s.X);
  s.memory.assign(gMachine.memory, gMachine.memory + gMachine.limit);
  return s;
}

// Empty when the stops agree, else what differs first.
std::string Differ(const std::vector<State>& got, const std::vector<State>& want) {
  if (got.size() != want.size()) {
    return std::to_string(got.size()) + " stops, " + std::to_string(want.size()) + " expected";
  }
  for (size_t i = 0; i < got.size(); ++i) {
    const State &a = got[i], &b = want[i];
    if (a == b) continue;
    std::string d = "stop " + std::to_string(i) + ": step " + std::to_string(a.step) + ", " +
                    std::to_string(b.step) + " expected;";
    for (int k = 0; k < 16; ++k) {
      if (a.R[k] != b.R[k]) d += " r" + std::to_string(k);
      if (a.S[k] != b.S[k]) d += " s" + std::to_string(k);
      if (a.X[k] != b.X[k]) d += " x" + std::to_string(k);
    }
    return d + (a.memory != b.memory ? " memory" : "") + " differ";
  }
  return "";
}

uint32_t Address(const as::Result& r, const std::string& text) {
  const size_t plus = text.find('+');
  const std::string name = text.substr(0, plus);
  for (const sym::Symbol& s : r.symbols.symbols) {
    if (s.name == name) {
      return uint32_t(s.value) +
             uint32_t(plus == std::string::npos ? 0 : std::stoul(text.substr(plus + 1)));
    }
  }
  ADD_FAILURE() << "no label " << name;
  return 0;
}

std::vector<uint8_t> Bytes(uint32_t address, uint32_t length) {
  return {gMachine.memory + address, gMachine.memory + address + length};
}

// What the stepping run sees: the states after each stop of a continue (at most one a step, a
// watch before a breakpoint, none at the state a continue starts from, but for a breakpoint at
// the entry point on the first start), and the states
// reverse-continue stops at (every breakpoint state, the state before every change).
struct Expected {
  std::vector<State> forward, reverse;
  State end;
};

Expected SteppingRun(const std::string& image, const std::vector<uint32_t>& breaks,
                     const std::vector<std::pair<uint32_t, uint32_t>>& watches) {
  ResetMachine();
  EXPECT_TRUE(LoadImage(image));
  Expected e;
  const auto at = [&](uint32_t pc) {
    return std::find(breaks.begin(), breaks.end(), pc) != breaks.end();
  };
  if (at(gMachine.S[kSavedPC])) {
    e.forward.push_back(Capture(0));
    e.reverse.push_back(Capture(0));
  }
  for (uint64_t step = 1;; ++step) {
    std::vector<std::vector<uint8_t>> seen;
    for (const auto& [a, n] : watches) seen.push_back(Bytes(a, n));
    const State before = Capture(step - 1);
    uint64_t left = 1;
    const RunExit x = RunReference(gMachine, RunPolicy::Budgeted(left));
    bool changed = false;
    for (size_t i = 0; i < watches.size(); ++i)
      changed |= Bytes(watches[i].first, watches[i].second) != seen[i];
    if (x.kind == ExitKind::Halt) {
      if (changed) e.reverse.push_back(before);
      e.end = Capture(step);
      break;
    }
    const bool hit = at(gMachine.S[kSavedPC]);
    if (changed) e.reverse.push_back(before);
    if (hit) e.reverse.push_back(Capture(step));
    if (changed || hit) e.forward.push_back(Capture(step));
  }
  return e;
}

class StopsOnEngine : public ::testing::TestWithParam<Engine> {};

TEST_P(StopsOnEngine, ContinueAndReverseContinueStopWhereSteppingDoes) {
  if (!EngineBuilt(GetParam())) GTEST_SKIP() << "not in this build";
  test::ScratchDir dir;
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const as::Result r = as::AssembleText(p.source, "prog.zs");
    ASSERT_TRUE(r.ok) << r.diagnostics;
    const std::string image = (dir.path / (std::string(p.name) + ".zek")).string();
    ASSERT_EQ(test::AssembleTo(p.source, image), "");
    std::vector<uint32_t> breaks;
    for (const char* b : p.breakpoints) breaks.push_back(Address(r, b));
    std::vector<std::pair<uint32_t, uint32_t>> watches;
    for (const auto& [w, n] : p.watches) watches.emplace_back(Address(r, w), n);
    const Expected want = SteppingRun(image, breaks, watches);
    ASSERT_FALSE(want.forward.empty());

    std::string error;
    debug::DebugUseEngine(GetParam());
    debug::DebugSetSnapshotInterval(37);  // segments end between the stops
    ASSERT_TRUE(debug::DebugLoad(image, "", error)) << error;
    for (uint32_t b : breaks) ASSERT_NE(debug::DebugBreakAt(b, "", false, error), 0) << error;
    for (const auto& [a, n] : watches) {
      ASSERT_NE(debug::DebugWatch(std::to_string(a), n, error), 0) << error;
    }
    std::vector<State> forward;
    for (;;) {
      const debug::StopInfo s = debug::DebugContinue();
      if (s.kind == debug::StopKind::Exited) break;
      ASSERT_TRUE(s.kind == debug::StopKind::Breakpoint || s.kind == debug::StopKind::Watchpoint);
      forward.push_back(Capture(debug::DebugStep()));
      ASSERT_LE(forward.size(), want.forward.size());
    }
    EXPECT_EQ(Differ(forward, want.forward), "");
    EXPECT_EQ(Differ({Capture(debug::DebugStep())}, {want.end}), "");
    uint64_t hits = 0;
    for (const debug::Breakpoint& b : debug::gDebug.breakpoints) hits += b.hits;
    for (const debug::Watchpoint& w : debug::gDebug.watchpoints) hits += w.hits;
    EXPECT_EQ(hits, want.forward.size());

    // Back from the end: every hit in reverse order, then the start of the history.
    std::vector<State> reverse;
    for (;;) {
      const debug::StopInfo s = debug::DebugReverseContinue();
      if (s.kind == debug::StopKind::HistoryStart) break;
      ASSERT_TRUE(s.kind == debug::StopKind::Breakpoint || s.kind == debug::StopKind::Watchpoint);
      reverse.insert(reverse.begin(), Capture(debug::DebugStep()));
      ASSERT_LE(reverse.size(), want.reverse.size());
    }
    // Equal steps stop once going back.
    std::vector<State> wantReverse;
    for (const State& s : want.reverse) {
      if (wantReverse.empty() || wantReverse.back().step != s.step) wantReverse.push_back(s);
    }
    EXPECT_EQ(Differ(reverse, wantReverse), "");
    debug::DebugUnload();
  }
  debug::DebugSetSnapshotInterval(uint64_t{1} << 18);
}

INSTANTIATE_TEST_SUITE_P(Engines, StopsOnEngine,
                         ::testing::Values(Engine::Translate, Engine::Interpret, Engine::Reference),
                         [](const ::testing::TestParamInfo<Engine>& i) {
                           return std::string(EngineName(i.param));
                         });

// A loop that never ends; `n` counts its rounds into memory.
constexpr char kEndless[] =
    "        .memory 0x1000\n"
    "start:  li r13, n\n"
    "loop:   ldw r5, [r13]\n        addq r5, 1\n        stw r5, [r13]\n        jr loop\n"
    "        .align 4\nn:      .word 0\n";

// Pause requests from another thread, made once the command is seen running.
TEST(StopsPause, EndsAContinueAndALongReverseContinue) {
  test::ScratchDir dir;
  const std::string image = (dir.path / "endless.zek").string();
  ASSERT_EQ(test::AssembleTo(kEndless, image), "");
  std::string error;
  debug::DebugUseEngine(Engine::Interpret);
  ASSERT_TRUE(debug::DebugLoad(image, "", error)) << error;
  ASSERT_NE(debug::DebugBreakAt(0xFF0u, "", false, error), 0) << error;  // never reached
  // Forwards: the run never ends by itself, so the request is what ends it.
  const uint64_t running = debug::gDebug.progress.load();
  std::thread pauser([&] {
    while (debug::gDebug.progress.load() == running) std::this_thread::yield();
    debug::DebugRequestPause();
  });
  const debug::StopInfo forward = debug::DebugContinue();
  pauser.join();
  EXPECT_EQ(forward.kind, debug::StopKind::Paused);
  EXPECT_GT(debug::DebugStep(), 0u);
  // A long history: tens of millions of steps, many segments.
  debug::DebugStepInstructions(40'000'000);
  const uint64_t end = debug::DebugStep();
  ASSERT_GE(end, 40'000'000u);
  const uint64_t start = debug::gDebug.progress.load();
  std::thread requester([&] {
    while (debug::gDebug.progress.load() == start) std::this_thread::yield();
    debug::DebugRequestPause();
  });
  const debug::StopInfo back = debug::DebugReverseContinue();
  requester.join();
  EXPECT_EQ(back.kind, debug::StopKind::Paused);
  EXPECT_GT(debug::DebugStep(), 0u);
  EXPECT_LE(debug::DebugStep(), end);
  // The state is that of its step.
  const State paused = Capture(debug::DebugStep());
  debug::DebugUnload();
  ResetMachine();
  ASSERT_TRUE(LoadImage(image));
  uint64_t left = paused.step;
  RunReference(gMachine, RunPolicy::Budgeted(left));
  EXPECT_TRUE(Capture(paused.step) == paused);
}

}  // namespace
}  // namespace zek
