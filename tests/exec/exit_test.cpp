// Why a run ended and the run policies: the exit kind and a fault's instruction and address, on
// the fast and the reference loops; the instruction budget, breakpoints, and a stop request from
// another thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "asm/encoder.h"
#include "core/machine.h"
#include "exec/reference.h"
#include "exec/run.h"
#include "support/run_util.h"

namespace zek {
namespace {

using enc::Code;
using enc::Emit;
using enc::EmitOperand;
using test::EmitHalt;
using test::EmitLoadConst;

using Runner = RunExit (*)(MachineState&, const RunPolicy&);
// Pairs a loop's name, used in failure traces, with its entry point. The tests here walk kLoops
// and apply the same expectations to both entries, so a difference between the two loops shows up
// as a failure under one name only.
struct Loop {
  const char* name;
  Runner run;
};
const Loop kLoops[] = {{"fast", Run}, {"reference", RunReference}};

using ExitTest = test::MachineTest;

// Runs each instruction as a tiny program and checks the whole exit record. For a fault, `at`
// stays at the instruction (34), while pc depends on the instruction: loads and stores leave it at
// 34, but jumps, calls, returns, push and pop leave it past themselves, so 36, 38 or 40 for
// lengths of 2, 4 or 6 bytes.
TEST_F(ExitTest, EachExitSaysWhyAndAFaultWhereAndOnWhat) {
  // The limit follows from the header: 0x3A + 43 = 101, rounded down to a multiple of 4, gives 100
  // = 0x64. The table's near-miss addresses are built from it.
  constexpr uint32_t kLimit = 0x64;  // minimum memory 0x3A
  struct Case {
    const char* name;
    void (*emit)(Code&);  // after one leading 2-byte mov at 32; the instruction under test at 34
    // S0 at entry, which decides the stack rows. A push or call from kLimit needs the slot at
    // kLimit + 4, and the return with S0 = 2 reports 2 - 4, wrapped to 0xFFFFFFFE.
    uint32_t initialSp;
    ExitKind kind;
    // pc is expected both in the exit record and in S2. The fields at and address are compared for
    // faults only, so their zeros in the halt and trap rows are never checked.
    uint32_t code, pc, at, address;
  };
  // clang-format off
  const Case cases[] = {
    {"halt",            [](Code& c) { EmitHalt(c); },                          0, ExitKind::Halt,  0, 34, 0, 0},
    {"trap 9",          [](Code& c) { EmitOperand(c, 0x3E, 9); },              0, ExitKind::Trap,  9, 36, 0, 0},
    {"trap 0",          [](Code& c) { EmitOperand(c, 0x7E, 0); },              0, ExitKind::Trap,  0, 36, 0, 0},
    {"load wraps",      [](Code& c) { Emit(c, 0xC0, 1, 0, 0xFFFFFFF0u); },     0, ExitKind::Fault, 0, 34, 34, 0xFFFFFFF0u},
    {"store",           [](Code& c) { Emit(c, 0x84, 1, 0, 0x7000); },          0, ExitKind::Fault, 0, 34, 34, 0x7000},
    {"second window",   [](Code& c) { Emit(c, 0xCC, 1, 0, kLimit + 1); },      0, ExitKind::Fault, 0, 34, 34, kLimit + 1},
    {"alu memory",      [](Code& c) { Emit(c, 0x90, 1, 0, 0x200); },           0, ExitKind::Fault, 0, 34, 34, 0x200},
    {"xchg memory",     [](Code& c) { Emit(c, 0x02, 1, 2); },                  0, ExitKind::Fault, 0, 34, 34, 0x9999},
    {"addq memory",     [](Code& c) { Emit(c, 0xED, 0, 0, 0x100); },           0, ExitKind::Fault, 0, 40, 34, 0x100},
    {"jump target",     [](Code& c) { EmitOperand(c, 0xF8, 0x00, 0x10000); },  0, ExitKind::Fault, 0, 40, 34, 0x10000},
    {"jump to limit+1", [](Code& c) { EmitOperand(c, 0xB8, 0x00, kLimit + 1); }, 0, ExitKind::Fault, 0, 38, 34, kLimit + 1},
    {"jump pointer",    [](Code& c) { Emit(c, 0xBC, 0, 2, 0); },               0, ExitKind::Fault, 0, 38, 34, 0x9999},
    {"call slot",       [](Code& c) { EmitOperand(c, 0xBA, 0x00, 40); },       kLimit, ExitKind::Fault, 0, 38, 34, kLimit + 4},
    {"return stack",    [](Code& c) { EmitOperand(c, 0x3A, 0x00); },           2, ExitKind::Fault, 0, 36, 34, 0xFFFFFFFEu},
    {"push",            [](Code& c) { Emit(c, 0xA9, 0, 0, 5); },               kLimit, ExitKind::Fault, 0, 38, 34, kLimit + 4},
    {"pop",             [](Code& c) { Emit(c, 0x69, 4, 1); },                  kLimit + 1, ExitKind::Fault, 0, 36, 34, kLimit + 1},
  };
  // clang-format on
  for (const Loop& loop : kLoops) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << loop.name << ": " << k.name);
      Code code;
      // The filler mov moves the tested instruction from the entry point 32 to 34, so a loop that
      // reported the start of the run as the fault's place would fail.
      Emit(code, 0x00, 0, 0);
      k.emit(code);
      enc::Header h;
      h.minMemory = 0x3A;
      h.initialSp = k.initialSp;
      Load(code, h);
      // Checked before running, because the expected addresses mean nothing under another limit.
      ASSERT_EQ(m.limit, kLimit);
      // The rows that address memory through R2 (exchange and jump pointer) expect this value back
      // as the fault address.
      m.R[2] = 0x9999;
      const RunExit e = loop.run(m, RunPolicy::Unbounded());
      EXPECT_EQ(e.kind, k.kind);
      EXPECT_EQ(e.code, k.code);
      EXPECT_EQ(e.pc, k.pc);
      EXPECT_EQ(m.S[kSavedPC], k.pc);
      if (k.kind == ExitKind::Fault) {
        EXPECT_EQ(e.at, k.at);
        EXPECT_EQ(e.address, k.address);
      }
      ResetMachine(m);
    }
  }
}

// A trap goes through three accesses that can fault: the table entry, the handler it names, and
// the stack slot. Each row lets the earlier ones succeed and makes the next one fail.
TEST_F(ExitTest, TrapFaultsNameTheTableEntryTheHandlerOrTheSlot) {
  // R1 = table address, S3 = R1, then the trap at 40.
  struct Case {
    const char* name;
    uint32_t table, handler, sp;
    uint32_t address;
  };
  constexpr uint32_t kLimit = 0x64;
  // Entry 7 lies 28 bytes into the table. In the first row that is 0x54 + 28 = 0x70, past the
  // limit 0x64; in the others it is 0x40 + 28 = 0x5C, which is readable. The last two rows expect
  // the same address, 0x68, but only the last has a stack pointer that could produce it.
  const Case cases[] = {
      {"entry beyond the limit", kLimit - 16, 0, 0, kLimit - 16 + 4 * 7},
      {"handler beyond the limit", 0x40, kLimit + 4, 0, kLimit + 4},
      {"slot beyond the limit", 0x40, 0x30, kLimit, kLimit + 4},
  };
  for (const Loop& loop : kLoops) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << loop.name << ": " << k.name);
      Code code;
      EmitLoadConst(code, 1, k.table);  // 32
      Emit(code, 0x05, kTrapBase, 1);   // 38
      EmitOperand(code, 0x3E, 7);       // 40
      enc::Header h;
      h.minMemory = 0x3A;
      h.initialSp = k.sp;
      Load(code, h);
      // The first row's entry lies outside the limit, so there is no handler word to store for it.
      if (k.table + 4 * 7 <= kLimit) SetWord(k.table + 4 * 7, k.handler);
      const RunExit e = loop.run(m, RunPolicy::Unbounded());
      EXPECT_EQ(e.kind, ExitKind::Fault);
      // The trap is 2 bytes long, so pc is already past it while `at` still names it.
      EXPECT_EQ(e.pc, 42u);
      EXPECT_EQ(e.at, 40u);
      EXPECT_EQ(e.address, k.address);
      ResetMachine(m);
    }
  }
}

// L: addq r1, 1; jr L, all within one run of 2-byte instructions at 32 and 34.
Code CountingLoop() {
  Code code;
  Emit(code, 0x2D, 0, 1);  // 32: r1 += 1
  // The last operand is the distance back in 2-byte steps, counted from the branch itself: 34 - 2
  // * 1 = 32.
  Emit(code, 0x38, 0, 1);  // 34: always back to 32
  return code;
}

TEST_F(ExitTest, ABudgetEndsTheRunBeforeTheFirstInstructionItCannotPayFor) {
  for (const Loop& loop : kLoops) {
    SCOPED_TRACE(loop.name);
    Load(CountingLoop());
    // The run counts this variable down in place, so it must outlive the run and be refilled
    // before the next one.
    uint64_t budget = 7;
    const RunExit e = loop.run(m, RunPolicy::Budgeted(budget));
    EXPECT_EQ(e.kind, ExitKind::Budget);
    EXPECT_EQ(e.code, 0u);
    EXPECT_EQ(budget, 0u);
    EXPECT_EQ(e.pc, 34u);  // four adds and three branches ran
    EXPECT_EQ(m.R[1], 4u);
    // The second run resumes at 34, where one unit pays for the branch alone, so it ends at 32
    // without another add.
    budget = 1;
    EXPECT_EQ(loop.run(m, RunPolicy::Budgeted(budget)).pc, 32u);
    ResetMachine(m);
  }
}

TEST_F(ExitTest, BreakpointsStopBeforeTheirInstructionAndAResumedRunGoesPast) {
  for (const Loop& loop : kLoops) {
    SCOPED_TRACE(loop.name);
    Code code;
    for (unsigned r = 1; r <= 4; ++r) EmitLoadConst(code, r, r);  // 32, 38, 44, 50
    EmitHalt(code);                                               // 56
    Load(code);
    // 32 is listed although it is the entry, to show that a run does not stop on the instruction
    // it starts with. The same rule lets the later calls leave 44 and 50 without removing the
    // breakpoint.
    const std::vector<uint32_t> at = {32, 44, 50};
    const RunPolicy policy = RunPolicy::WithBreakpoints(at);
    RunExit e = loop.run(m, policy);  // the first instruction is not checked
    EXPECT_EQ(e.kind, ExitKind::Breakpoint);
    EXPECT_EQ(e.pc, 44u);
    EXPECT_EQ(m.R[2], 2u);
    // R3 still being zero proves that the load at 44 had not run when the breakpoint was reported.
    EXPECT_EQ(m.R[3], 0u);
    e = loop.run(m, policy);
    EXPECT_EQ(e.kind, ExitKind::Breakpoint);
    EXPECT_EQ(e.pc, 50u);
    EXPECT_EQ(m.R[3], 3u);
    e = loop.run(m, policy);
    EXPECT_EQ(e.kind, ExitKind::Halt);
    EXPECT_EQ(m.R[4], 4u);
    ResetMachine(m);
  }
}

TEST_F(ExitTest, AStopRequestedBeforeTheRunEndsItAtOnce) {
  for (const Loop& loop : kLoops) {
    Load(CountingLoop());
    // The flag is const: a run only reads the request, and clearing it is up to the caller.
    const std::atomic<bool> stop{true};
    const RunExit e = loop.run(m, RunPolicy::Stoppable(stop));
    EXPECT_EQ(e.kind, ExitKind::Stop);
    EXPECT_EQ(e.pc, 32u);
    EXPECT_EQ(m.R[1], 0u);
    ResetMachine(m);
  }
}

// Endless loops of every kind of way back. Each adds 1 to R1 and to R2 between two of the points
// where a stop is looked at, so a run stopped there has R1 = R2 and S2 at one of `stops`.
TEST_F(ExitTest, AStopFromAnotherThreadEndsEveryKindOfLoopAtABoundary) {
  struct Case {
    const char* name;
    void (*emit)(Code&);
    // Addresses where a stop may be reported, meaning the targets of the loop's own jumps, calls
    // and returns.
    std::vector<uint32_t> stops;
  };
  // clang-format off
  const std::vector<Case> cases = {
    {"short branch back", [](Code& c) {
       Emit(c, 0x2D, 0, 1); Emit(c, 0x2D, 0, 2); Emit(c, 0x38, 0, 2); }, {32}},
    {"counted short branch (fused)", [](Code& c) {
       Emit(c, 0x2D, 0, 1); Emit(c, 0x2D, 0, 2); Emit(c, 0x38, 8, 2); }, {32}},
    {"jump through a register", [](Code& c) {
       // R3 holds 38, the address after this 6-byte load, so later rounds skip the load and come
       // back to 38 instead of 32.
       EmitLoadConst(c, 3, 38);                                              // 32
       Emit(c, 0x2D, 0, 1); Emit(c, 0x2D, 0, 2); Emit(c, 0x78, 0, 3); }, {32, 38}},
    {"absolute jump, condition byte 0", [](Code& c) {
       Emit(c, 0x2D, 0, 1); Emit(c, 0x2D, 0, 2); EmitOperand(c, 0xB8, 0x00, 32); }, {32}},
    {"relative jump, general condition byte", [](Code& c) {
       // The offset is -4 and counts from the jump's own address: 36 - 4 = 32.
       Emit(c, 0x2D, 0, 1); Emit(c, 0x2D, 0, 2); EmitOperand(c, 0xF9, 0x88, 0xFFFFFFFCu); }, {32}},
    {"push and return", [](Code& c) {
       // The return takes the 32 just pushed as its target, so every round leaves the stack level.
       Emit(c, 0x2D, 0, 1); Emit(c, 0x2D, 0, 2); Emit(c, 0xA9, 0, 0, 32); EmitOperand(c, 0x3A, 0x00); }, {32}},
    {"call and return", [](Code& c) {
       Emit(c, 0x2D, 0, 1); Emit(c, 0x2D, 0, 2);    // 32
       EmitOperand(c, 0xBA, 0x00, 46);               // 36: call 46
       Emit(c, 0x38, 0, 4);                          // 40: back to 32
       // Padding that puts the called routine at 46. A return landing here would end the run as a
       // halt and fail the test.
       EmitHalt(c); EmitHalt(c);                     // 42
       EmitOperand(c, 0x3A, 0x00); }, {32, 40, 46}}, // 46: return to 40
  };
  // clang-format on
  for (const Loop& loop : kLoops) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << loop.name << ": " << k.name);
      Code code;
      k.emit(code);
      enc::Header h;
      h.minMemory = 256;
      // Pushes and calls write at 204, inside memory and well clear of the code.
      h.initialSp = 200;
      Load(code, h);
      std::atomic<bool> stop{false}, started{false};
      // Written by the worker without a lock; the join below makes it and the machine state
      // readable here.
      RunExit e{};
      std::thread worker([&] {
        started.store(true);
        e = loop.run(m, RunPolicy::Stoppable(stop));
      });
      // Usually the loop is running by the time the request comes; either way the run must end.
      while (!started.load()) std::this_thread::yield();
      for (int i = 0; i < 100; ++i) std::this_thread::yield();
      stop.store(true);
      worker.join();
      EXPECT_EQ(e.kind, ExitKind::Stop);
      EXPECT_EQ(m.R[1], m.R[2]);
      std::vector<uint32_t> allowed = k.stops;
      allowed.push_back(32);  // the entry, when the request came first
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), e.pc), allowed.end()) << e.pc;
      ResetMachine(m);
    }
  }
}

}  // namespace
}  // namespace zek
