// The translating engine against the reference loop: each program runs on both from the same
// state, and everything is compared afterwards (registers of every bank, S1's two bytes, S2, all
// memory, the exit and the budget left).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "asm/assembler.h"
#include "core/machine.h"
#include "exec/reference.h"
#include "exec/run.h"
#include "exec/store.h"
#include "jit/jit.h"
#include "support/machine_util.h"
#include "support/run_util.h"

namespace zek {
namespace {

// One row of the table that both parameterized tests run over. The source goes through LoadBoth,
// which assembles it, so a typing error in a program shows up as the assembler's diagnostics in
// the failing test. A program that asks for .memory 0x1000 has its limit at 0x1028, 40 bytes
// higher, which is why the cases about the limit work with addresses such as 0x1028 - 3.
struct Case {
  // Becomes the last part of the test's name, so it must be unique in the table and use only
  // letters, digits and underscores.
  const char* name;
  const char* source;
};

// Programs over the translated families, each ending in a halt or a fault.
// clang-format off
const Case kCases[] = {
  {"moves_and_constants", R"(
        li r1, 0x12345678
        li r2, -5
        mov r3, r1
        xchg r3, r2
        mov s4, r3
        mov r5, s4
        mov x3, r1
        mov r6, x3
        mov s14, r2
        mov r7, s14
        li.nz r8, 7
        clr r9
        halt)"},
  {"alu_flags_each_op", R"(
        li r1, 0x7FFFFFFF
        li r2, 1
        add r1, r2
        mov r10, s1
        li r3, 0
        sub r3, r2
        mov r11, s1
        li r4, 0xF0F0
        and r4, 0x0FF0
        mov r12, s1
        or r4, 0x8000000F
        xor r4, r1
        test r4, r4
        mov r13, s1
        cmp r2, r2
        mov r14, s1
        li r5, 0x10000
        mul r5, r5
        mov r15, s1
        li r6, -1
        mul r6, r6
        halt)"},
  {"adc_chain", R"(
        li r1, 0xFFFFFFFF
        li r2, 1
        add r1, r2
        adc r1, 0
        li r3, 0xFFFFFFFF
        adc r3, r3
        sbb r3, 5
        li r4, 0
        sbb r4, r1
        adc r4, 0x7FFFFFFF
        mov r5, s1
        halt)"},
  {"small_constants", R"(
        li r1, 0
        addq r1, -1
        mov r2, s1
        addq r1, 1
        mov r3, s1
        li r4, 0x7FFFFFFF
        addq r4, 1
        mov r5, s1
        li r6, 5
        addq r6, -24
        addq r6, 24
        addq r6, -10
        halt)"},
  {"shifts_by_constants", R"(
        li r1, 0x80000001
        shl r1
        mov r2, s1
        li r3, 0x80000000
        sar r3, 31
        shr r3, 1
        shr r3, 0
        mov r4, s1
        li r5, 0x1234
        shl r5, 32
        mov r6, s1
        shl r5, 33
        mov r7, s1
        rol r5, 33
        mov r8, s1
        ror r5, 32
        mov r9, s1
        ror r5, 4
        cneg r5
        cneg r5, 2
        mov r10, s1
        li r11, 0
        cneg r11
        mov r12, s1
        halt)"},
  {"products_and_order", R"(
        li r1, -1
        li r2, 2
        muls r1, r2
        li r3, -1
        li r4, 2
        mulu r3, r4
        li r5, -1
        muls r5, r5
        li r6, 9
        li r7, 3
        ordu r6, r7
        ordu r6, r7
        halt)"},
  {"loads_stores", R"(
        li r1, 0x400
        li r2, 0x80FF7F01
        stw r2, [r1]
        stb r2, [r1 + 4]
        sth r2, [r1 + 6]
        ldw r3, [r1]
        ldb r4, [r1 + 3]
        ldsb r5, [r1 + 3]
        ldh r6, [r1 + 2]
        ldsh r7, [r1 + 2]
        ldw r8, [r1 + 4]
        stw r1, [r1 + 0x10000 - 0x10000 + 8]
        ldw r9, [r1 + 8]
        add r9, [r1]
        cmp r9, [r1 + 4]
        mov r10, s1
        halt)"},
  {"counted_loops", R"(
        li r1, 0
        li r2, 10
        mov s14, r2
.a:     addq r1, 1
        jr.d14 .a
        li r3, 3
        mov s15, r3
.b:     li r2, 4
        mov s14, r2
.c:     add r1, r3
        jr.d14 .c
        jr.d15 .b
        li r4, 0
        mov s14, r4
        li r5, 2
        mov s15, r5
        jmp.d14.d15 .d
        mov r0, r0
.d:     mov r6, s14
        mov r7, s15
        halt)"},
  {"combined_and_previous_conditions", R"(
        li r1, 1
        li r2, 2
        cmp r1, r2
        addq r1, 1
        jr.pnc .no
        li r3, 11
.no:    jmp.c.nz .x
        li r4, 12
.x:     jmp.nz.pc .y
        li r5, 13
.y:     li r6, 0x4000
        mov s1, r6
        jr.pz .z
        li r7, 14
.z:     jr.z .w
        li r8, 15
.w:     jmp.z.nv .v
        li r9, 16
.v:     halt)"},
  {"crc_bits", R"(
        li r1, -1
        li r7, 0xEDB88320
        li r2, 0x100
        li r3, 16
        mov s14, r3
.byte:  ldb r4, [r2]
        xor r1, r4
        li r5, 8
        mov s15, r5
.bit:   shr r1
        jr.nc .next
        xor r1, r7
.next:  jr.d15 .bit
        addq r2, 1
        jr.d14 .byte
        halt)"},
  {"calls_and_returns", R"(
        .stack 0x800
        li r1, 0
        li r2, 5
        mov s14, r2
.loop:  call f
        call.nv f
        jr.d14 .loop
        call.z f
        halt
f:      addq r1, 4
        ret.nz
        ret)"},
  {"loads_at_the_limit", R"(
        .memory 0x1000
        li r1, 0x1028 - 3
        ldw r2, [r1]
        ldw r3, [r1 + 3]
        ldb r4, [r1 + 3]
        add r2, [r1 + 3]
        mov r5, s1
        ldw r6, [r1 + 4]
        li r7, 1
        halt)"},
  {"store_past_the_limit_after_flags", R"(
        .memory 0x1000
        li r1, 0x1028
        li r2, 5
        cmp r2, 7
        stw r2, [r1 - 1]
        addq r2, 1
        stb r2, [r1]
        addq r2, 1
        sth r2, [r1 + 1]
        li r3, 9
        halt)"},
  {"call_slot_past_the_limit", R"(
        .memory 0x1000
        .stack 0x1028 - 3
        li r1, 1
        addq r1, 1
        call f
f:      halt)"},
  {"return_with_a_target_past_the_limit", R"(
        .memory 0x1000
        .stack 0x800
        li r1, 0x2000
        stw r1, [r0 + 0x804]
        li r1, 0x804
        mov s0, r1
        cmp r1, r1
        ret)"},
  {"store_into_the_next_instruction", R"(
        li r1, .next
        li r2, 0x0701E8
        li r3, 3
        mov s14, r3
.loop:  sth r2, [r1]
.next:  li.w32 r4, 1
        addq r2, 1
        jr.d14 .loop
        halt)"},
  {"store_into_another_block", R"(
        li r1, .patch + 2
        li r2, 0
        li r3, 5
        mov s15, r3
.outer: li r4, 4
        mov s14, r4
.inner:
.patch: add.w16 r5, 1
        jr.d14 .inner
        addq r2, 1
        sth r2, [r1]
        jr.d15 .outer
        halt)"},
  {"flag_runs_before_reads_and_faults", R"(
        .memory 0x1000
        li r1, 7
        li r2, 0x7FFFFFFF
        add r1, r2
        sub r1, 3
        xor r1, r2
        and r1, 0xFF
        or r1, 1
        mov r3, s1
        add r1, r2
        mul r1, r2
        addq r1, 1
        xor r2, r1
        cmp r1, r2
        sub r2, r1
        jr.c.nz .over
        addq r2, 2
.over:  add r1, r2
        addq r1, -1
        sub r1, r2
        li r4, 0x1028 + 8
        ldw r5, [r4]
        halt)"},
  {"rewritten_while_chained", R"(
        .memory 0x1000
        .stack 0x800
        li r1, imm + 2
        li r2, 0
        li r3, 6
        mov s15, r3
outer:  call f
        jmp g
back:   addq r2, 1
        sth r2, [r1]
        jr.d15 outer
        halt
f:
imm:    add.w16 r5, 1
        ret
g:      add r6, r5
        jmp back)"},
  {"s2_reads_and_writes", R"(
        mov r1, s2
        li r2, 0x1234
        mov s2, r2
        mov r3, s2
        li r4, 3
        mov s14, r4
.l:     addq r1, 1
        jr.d14 .l
        mov r5, s2
        trap 7
        mov r6, s2
        halt)"},
  // The loop head reads flags that reach it from before the loop and, around the loop, from a
  // producer followed by a counter's decrement (which changes the host's flags, not the machine's).
  {"flag_reader_at_a_loop_head", R"(
        li r1, 0
        li r3, 6
        mov s14, r3
        li r4, 3
        cmp r4, r1
loop:   jr.z skip
        addq r1, 1
skip:   addq r4, -1
        jr.d14 loop
        li r5, 0x8000
        add r5, r5
        adc r1, 0
        li.c r6, 1
        halt)"},
  // Weighted byte mixes with and without the complement weight, the carry from byte 1 into byte
  // 3, the same register as both operands, and S1 untouched around them.
  {"byte_mixes", R"(
        li r1, 0xFF00FF80
        li r2, 0x00FF007F
        li r9, 3
        mov s14, r9
.l:     cmp r1, r2
        mov r3, r1
        bmix r3, r2
        li r4, 0x0100FFFF
        li r5, 0x000003FF
        bmix r4, r5
        li r6, 0x10203000
        li r7, 0x405060FF
        bmixc r6, r7
        li r8, 0x102030FF
        bmixc r8, r7
        bmixc r7, r7
        bmix r2, r2
        mov r10, s1
        jr.d14 .l
        halt)"},
  {"untranslated_in_the_middle", R"(
        li r1, 3
        li r2, 10
        mov s14, r2
.l:     addq r1, 2
        div r1, r2
        nadd r1, r2
        perm r1, 0123
        push r1
        pop r3
        rcl r1, 3
        shl r1, r2
        jr.d14 .l
        halt)"},
};
// clang-format on

using test::Machines;

// Assembles the source once and loads the same image into both machines. It has to return void
// because the ASSERT macros leave a function with a plain return; they leave only this helper, not
// the test that called it.
void LoadBoth(Machines& ms, const std::string& source) {
  // The label goes on a line of its own in front of the program, so it marks the first instruction
  // of each source.
  const as::Result r = as::AssembleText("start:\n" + source);
  ASSERT_TRUE(r.ok) << r.diagnostics;
  ResetMachine(ms.ref);
  ResetMachine(ms.jit);
  ASSERT_TRUE(test::LoadBytes(ms.ref, r.image));
  ASSERT_TRUE(test::LoadBytes(ms.jit, r.image));
  // Memory the image does not cover starts out the same too.
  std::memcpy(ms.jit.memory, ms.ref.memory, ms.ref.limit + kBufferSlack);
  // Translations are kept outside the machine, as the call without an argument shows, so blocks
  // made for the previous program have to be dropped before another one is placed at the same
  // addresses.
  ResetTranslations();
}

// Registers are compared with EXPECT so that one run lists each register that differs, which often
// points to the instruction at fault. S1 with the flags and S2 are covered as part of the S bank.
void ExpectSame(const MachineState& a, const MachineState& b, const std::string& what) {
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(a.R[i], b.R[i]) << what << ": R" << i;
    EXPECT_EQ(a.S[i], b.S[i]) << what << ": S" << i;
    EXPECT_EQ(a.X[i], b.X[i]) << what << ": X" << i;
  }
  // Has to be an ASSERT: the loop below indexes both memories up to the limit of the first, so
  // different limits must end the comparison here.
  ASSERT_EQ(a.limit, b.limit);
  // Goes on past the limit through the guard bytes, so a store that one engine lets spill over the
  // end is noticed as well.
  for (uint32_t i = 0; i < a.limit + kGuardBytes; ++i) {
    if (a.memory[i] != b.memory[i]) {
      ADD_FAILURE() << what << ": memory at " << i;
      // The first difference is enough; a stray loop of stores could otherwise report thousands of
      // bytes.
      break;
    }
  }
}

// The address fields are compared for faults only. For the other kinds of exit the engines are not
// held to agree on them, while kind, code and pc must match every time.
void ExpectSameExit(const RunExit& a, const RunExit& b, const std::string& what) {
  EXPECT_EQ(a.kind, b.kind) << what;
  EXPECT_EQ(a.code, b.code) << what;
  EXPECT_EQ(a.pc, b.pc) << what;
  if (a.kind == ExitKind::Fault) {
    EXPECT_EQ(a.at, b.at) << what;
    EXPECT_EQ(a.address, b.address) << what;
  }
}

// Runs until a halt or a fault, resuming after traps as the host does.
RunExit RunToEnd(MachineState& m, bool translated) {
  // The bound keeps a program that traps in a loop from hanging the test. After sixteen traps the
  // caller gets a default RunExit instead of the last one.
  for (int resumes = 0; resumes < 16; ++resumes) {
    const RunExit e = translated ? RunTranslated(m, RunPolicy::Unbounded())
                                 : RunReference(m, RunPolicy::Unbounded());
    // A trap with code 0 counts as an end, just as a halt or a fault does. Any other code leads to
    // another run, which goes on from the state the trap left in the machine: "trap 7" in
    // s2_reads_and_writes is passed this way and the S2 read after it still runs.
    if (e.kind != ExitKind::Trap || e.code == 0) return e;
  }
  return RunExit{};
}

// Carries no state of its own; it exists so that each row of kCases becomes a separate test for
// both bodies below.
class TranslatedPrograms : public ::testing::TestWithParam<Case> {};

// Runs each program to its end at three thresholds, to vary the point at which translation sets
// in. Code may then be entered translated from the start or change over in the middle of a loop,
// and the final state must not depend on which. The machines are built anew for each threshold,
// since a finished program cannot serve as a starting state.
TEST_P(TranslatedPrograms, EndInTheReferenceState) {
  const Case& c = GetParam();
  for (const uint32_t threshold : {0u, 1u, 3u}) {
    const std::string what = std::string(c.name) + " threshold " + std::to_string(threshold);
    Machines ms;
    LoadBoth(ms, c.source);
    SetTranslationThreshold(threshold);
    const RunExit want = RunToEnd(ms.ref, false);
    const RunExit got = RunToEnd(ms.jit, true);
    ExpectSameExit(want, got, what);
    ExpectSame(ms.ref, ms.jit, what);
  }
  // The threshold is a global setting that outlives the test. Each test here that changes it puts
  // it back to 8, so the order in which tests run does not matter.
  SetTranslationThreshold(8);
}

// Checks the states in between, which a comparison at the end would miss. A translated block must
// not run past the budget, and when it stops inside what would be one block, registers, flags and
// memory must already be those of the reference at that point.
TEST_P(TranslatedPrograms, StopWhereTheReferenceStopsOnEveryBudget) {
  const Case& c = GetParam();
  for (const uint64_t budget : {0ull, 1ull, 2ull, 3ull, 5ull, 8ull, 13ull, 21ull, 40ull, 100ull}) {
    const std::string what = std::string(c.name) + " budget " + std::to_string(budget);
    Machines ms;
    LoadBoth(ms, c.source);
    SetTranslationThreshold(0);
    // Warm the translations with a first bounded run, then resume in steps of `budget`.
    for (int step = 0; step < 6; ++step) {
      // Each step gets one more than the step before, so that the stops drift through a loop
      // instead of hitting the same place on each turn. With a budget of 3 the six steps get 3, 4,
      // 5, 6, 7 and 8, which puts the stops at 3, 7, 12, 18, 25 and 33 in total if nothing else
      // ends a run. A budget of 0 also tests a run that may do nothing at all.
      uint64_t leftRef = budget + static_cast<uint64_t>(step);
      uint64_t leftJit = leftRef;
      const RunExit want = RunReference(ms.ref, RunPolicy::Budgeted(leftRef));
      const RunExit got = RunTranslated(ms.jit, RunPolicy::Budgeted(leftJit));
      ExpectSameExit(want, got, what);
      // Both counters began equal, so this compares what each engine charged for the same stretch
      // of the program.
      EXPECT_EQ(leftRef, leftJit) << what;
      ExpectSame(ms.ref, ms.jit, what);
      // A trap or a spent budget goes on with the next step from the state just compared. A halt
      // or a fault is final, so resuming would test nothing more.
      if (want.kind == ExitKind::Halt || want.kind == ExitKind::Fault) break;
    }
  }
  SetTranslationThreshold(8);
}

// Makes one test per row and body, with names such as
// Table/TranslatedPrograms.EndInTheReferenceState/crc_bits, so that a single program can be picked
// with a filter.
INSTANTIATE_TEST_SUITE_P(Table, TranslatedPrograms, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           return std::string(p.param.name);
                         });

// The comparisons with the reference would also pass if the engine interpreted everything. This
// test looks at the counters instead, to show that blocks really were made.
TEST(TranslatedEngine, TranslatesTheHotLoops) {
  if (!TranslatorAvailable()) GTEST_SKIP() << "no translator in this build";
  Machines ms;
  // Picked by position: a case added in front of crc_bits moves it, and the index has to follow.
  LoadBoth(ms, kCases[9].source);  // crc_bits
  SetTranslationThreshold(0);
  RunToEnd(ms.jit, true);
  const TranslationStats s = GetTranslationStats();
  EXPECT_GT(s.blocks, 0u);
  // More guest instructions than blocks means that at least one block covers two or more of them.
  EXPECT_GT(s.guest_instructions, s.blocks);
  EXPECT_GT(s.cache_bytes, 0u);
  SetTranslationThreshold(8);
}

// Chained exits and the return lookup keep a hot loop of calls, returns and jumps between
// blocks in translated code: the dispatcher enters blocks a few times, not once per transfer.
TEST(TranslatedEngine, HotTransfersStayInTranslatedCode) {
  if (!TranslatorAvailable()) GTEST_SKIP() << "no translator in this build";
  Machines ms;
  // One turn of the loop makes five transfers: the call, the return, the jump to g, the jump back
  // and the counted jump. A thousand turns therefore make about 5,000, which is the number to hold
  // against the bounds below.
  LoadBoth(ms, R"(
        .memory 0x1000
        .stack 0x800
        li r1, 0
        li r2, 1000
        mov s14, r2
loop:   call f
        jmp g
back:   jr.d14 loop
        halt
f:      addq r1, 2
        ret
g:      addq r1, 1
        jmp back)");
  SetTranslationThreshold(0);
  const RunExit want = RunToEnd(ms.ref, false);
  const RunExit got = RunToEnd(ms.jit, true);
  EXPECT_EQ(want.kind, ExitKind::Halt) << want.pc;
  ExpectSameExit(want, got, "hot transfers");
  ExpectSame(ms.ref, ms.jit, "hot transfers");
  // Each of the 1,000 turns adds 2 in f and 1 in g. The fixed value shows that the loop ran in
  // full, which agreement between the engines alone would not prove.
  EXPECT_EQ(ms.jit.R[1], 3000u);
  const TranslationStats s = GetTranslationStats();
  // If the dispatcher were entered for each transfer, this would be in the thousands; the margin
  // up to 20 leaves room for the first entries, before the exits are chained.
  EXPECT_LT(s.entries, 20u);
  EXPECT_LT(s.stretches, 20u);
  SetTranslationThreshold(8);
}

// Code that would leave translated code at once for the interpreter, and code rewritten again
// and again (here an add's immediate, read from memory once it was rewritten): no block for the
// first, a bounded number of translations for the second, the reference's state for both.
TEST(TranslatedEngine, LeavesFallbacksAndRewrittenCodeToTheInterpreter) {
  if (!TranslatorAvailable()) GTEST_SKIP() << "no translator in this build";
  struct Program {
    const char* name;
    const char* source;
    // An upper bound on the blocks made; 0 demands that there are none.
    uint64_t maxBlocks;
  };
  // The first program has a div in the middle of a short loop. The second stores a new constant
  // into the add at patch after each 20 turns of the inner loop, 50 times in all, so translating
  // it afresh after each store would go far beyond the 8 blocks allowed.
  const Program programs[] = {
      {"fallback", R"(
        li r1, 100
        li r2, 3
        li r3, 500
        mov s14, r3
loop:   addq r1, 1
        div r1, r2
        addq r1, 8
        jr.d14 loop
        halt)",
       0},
      {"rewritten", R"(
        li r1, patch + 2
        li r2, 0
        li r3, 50
        mov s15, r3
outer:  li r4, 20
        mov s14, r4
inner:
patch:  add.w16 r5, 1
        jr.d14 inner
        addq r2, 1
        sth r2, [r1]
        jr.d15 outer
        halt)",
       8},
  };
  for (const Program& p : programs) {
    Machines ms;
    LoadBoth(ms, p.source);
    SetTranslationThreshold(0);
    const RunExit want = RunToEnd(ms.ref, false);
    const RunExit got = RunToEnd(ms.jit, true);
    ExpectSameExit(want, got, p.name);
    ExpectSame(ms.ref, ms.jit, p.name);
    EXPECT_LE(GetTranslationStats().blocks, p.maxBlocks) << p.name;
  }
  SetTranslationThreshold(8);
}

// The fast loop does not report its stores; code it rewrote between two translated runs is not
// run from stale translations, not even through a chained exit.
TEST(TranslatedEngine, SeesCodeRewrittenByOtherLoops) {
  // The two traps cut the program so that the counted loop and the store that rewrites it fall
  // into different runs. Turn 0 runs the loop with the constant 1, turn 1 stores 5 over it, turn 2
  // runs the loop again, turn 3 stores once more and turn 4 reaches the halt.
  Machines ms;
  LoadBoth(ms, R"(
        li r1, patch + 2
        li r7, 5
        li r6, 2
        jmp again
again:  li r3, 20
        mov s14, r3
inner:
patch:  add.w16 r5, 1
        jr.d14 inner
        trap 1
        sth r7, [r1]
        trap 2
        addq r6, -1
        jr.nz again
        halt)");
  SetTranslationThreshold(0);
  RunExit want{}, got{};
  for (int turn = 0; turn < 8; ++turn) {
    want = RunReference(ms.ref, RunPolicy::Unbounded());
    // Even turns run translated and odd ones on the other loop, so the store to patch is executed
    // only by the loop that does not report it. An added or removed trap would shift this pairing.
    got = turn % 2 == 0 ? RunTranslated(ms.jit, RunPolicy::Unbounded())
                        : zek::Run(ms.jit, RunPolicy::Unbounded());
    ExpectSameExit(want, got, "turn " + std::to_string(turn));
    if (want.kind != ExitKind::Trap) break;
  }
  EXPECT_EQ(want.kind, ExitKind::Halt);
  ExpectSame(ms.ref, ms.jit, "alternating loops");
  // 20 turns adding 1 and 20 adding 5 give 120; running the old translation the second time would
  // give 40.
  EXPECT_EQ(ms.jit.R[5], 120u);
  SetTranslationThreshold(8);
}

// Translated stores around a translated block that lies in their 64-byte granule, of each size,
// from just below its first byte to just past its last: those that touch one of its bytes drop it
// (the rewritten code runs), those beside it leave it alone and stay in translated code.
TEST(TranslatedEngine, StoresBesideCodeDropOnlyWhatTheyTouch) {
  if (!TranslatorAvailable()) GTEST_SKIP() << "no translator in this build";
  constexpr uint32_t kB = 0x208, kLength = 14;  // b: add r1; add.w32 r2 (imm at b + 6); jmp back
  const auto source = [](const char* store, uint32_t address, uint32_t value) {
    return std::string(R"(
        .memory 0x1000
        li r1, 0
        li r2, 0
        li r3, 0
        li.w32 r6, )") +
           std::to_string(address) + "\n        li.w32 r7, " + std::to_string(value) + R"(
        li r4, 40
        mov s14, r4
loop:   )" +
           store + R"( r7, [r6]
        jmp b
back:   jr.d14 loop
        halt
        .org 0x200
        .word 0, 0
b:      add.w16 r1, 1
        add.w32 r2, 0x11223344
        jmp back
        .word 0, 0)";
  };
  struct Store {
    const char* mnemonic;
    uint32_t size;
  };
  for (const Store st : {Store{"stb", 1}, Store{"sth", 2}, Store{"stw", 4}}) {
    for (const int offset : {-static_cast<int>(st.size), 1 - static_cast<int>(st.size), 0,
                             static_cast<int>(kLength) - 1, static_cast<int>(kLength)}) {
      const uint32_t address = kB + static_cast<uint32_t>(offset);
      const std::string what =
          std::string(st.mnemonic) + " at b" + (offset < 0 ? "" : "+") + std::to_string(offset);
      // The bytes there, with b's first one (add's register: r1 becomes r3) and the immediate of
      // the second add changed where the store covers them.
      Machines ms;
      LoadBoth(ms, source(st.mnemonic, address, 0));
      uint32_t value = 0;
      for (uint32_t k = 0; k < st.size; ++k) {
        const uint32_t a = address + k;
        uint8_t byte = ms.ref.memory[a];
        if (a == kB) byte = 3;
        if (a >= kB + 6 && a < kB + 10) byte = static_cast<uint8_t>(byte + 1);
        value |= uint32_t{byte} << (8 * k);
      }
      LoadBoth(ms, source(st.mnemonic, address, value));
      SetTranslationThreshold(0);
      const RunExit want = RunToEnd(ms.ref, false);
      const RunExit got = RunToEnd(ms.jit, true);
      EXPECT_EQ(want.kind, ExitKind::Halt) << what;
      ExpectSameExit(want, got, what);
      ExpectSame(ms.ref, ms.jit, what);
      const bool touches = offset + static_cast<int>(st.size) > 0 && offset < int{kLength};
      const TranslationStats s = GetTranslationStats();
      if (touches) {
        EXPECT_GT(s.invalidations, 0u) << what;
      } else {
        EXPECT_EQ(s.invalidations, 0u) << what;
        EXPECT_LT(s.stretches, 5u) << what;
      }
    }
  }
  SetTranslationThreshold(8);
}

// The loop of the rewritten-immediate tests: on every pass `before` stores r2 into the immediate
// of the instruction at patch (r1 is its address), the instruction runs on r5 and S1 after it is
// summed in r7, `after` may store again, and r2 takes a new value that crosses 16-bit signs. Two
// rounds of 40 passes, each followed by a trap to the host.
std::string PatchLoop(const char* before, const char* insn, const char* after) {
  return std::string(R"(
        li r1, patch + 2
        li r2, 0x1234
        li r5, 7
        li r7, 0
        li r3, 2
        mov s15, r3
outer:  li r4, 40
        mov s14, r4
loop:   )") +
         before + "\npatch:  " + insn + R"(
        mov r6, s1
        add r7, r6
        add r7, r5
        )" +
         after + R"(
        add.w32 r2, 0x3F1D2B97
        jr.d14 loop
        trap 2
        jr.d15 outer
        halt)";
}

// A loop that rewrites an immediate on every pass, of each width and kind whose immediate the
// translation can read from memory (the store before the instruction in the same pass, after it,
// or into a part of it), and some where the rewritten bytes decide the code: registers, S1 and
// memory as the reference's, under a budget and without. A plain immediate drops its blocks at
// the first rewrite only and then stays in translated code (no further invalidations; under a
// budget no interpreter stretches for the passes of the second round); the others keep dropping
// theirs until the interpreter takes the loop.
TEST(TranslatedEngine, RewrittenImmediatesStayTranslated) {
  if (!TranslatorAvailable()) GTEST_SKIP() << "no translator in this build";
  struct Patch {
    const char* name;
    const char* before;
    const char* insn;
    const char* after;
    bool live;  // read from memory after the first rewrite
  };
  // clang-format off
  const Patch patches[] = {
      {"add.w16",            "sth r2, [r1]", "add.w16 r5, 1",    "", true},
      {"add.w32",            "stw r2, [r1]", "add.w32 r5, 1",    "", true},
      {"sub.w32, top byte",  "stb r2, [r1 + 3]", "sub.w32 r5, 0x100", "", true},
      {"adc.w16, store after", "", "adc.w16 r5, 1", "sth r2, [r1]", true},
      {"sbb.w32",            "stw r2, [r1]", "sbb.w32 r5, 1",    "", true},
      {"and.w16",            "sth r2, [r1]", "and.w16 r5, 1",    "addq r5, 12", true},
      {"or.w32",             "stw r2, [r1]", "or.w32 r5, 1",     "shr r5", true},
      {"xor.w16",            "sth r2, [r1]", "xor.w16 r5, 1",    "", true},
      {"test.w32",           "stw r2, [r1]", "test.w32 r5, 1",   "addq r5, 1", true},
      {"cmp.w16",            "sth r2, [r1]", "cmp.w16 r5, 1",    "addq r5, -1", true},
      {"mul.w16",            "sth r2, [r1]", "mul.w16 r5, 3",    "addq r5, 1", true},
      {"mul.w32",            "stw r2, [r1]", "mul.w32 r5, 3",    "addq r5, 1", true},
      {"li.w16",             "sth r2, [r1]", "li.w16 r5, 1",     "", true},
      {"li.w32, low half",   "sth r2, [r1]", "li.w32 r5, 1",     "", true},
      {"li.nz.w16",          "sth r2, [r1]", "li.nz.w16 r5, 1",  "addq r5, 1", true},
      {"li.c.w32",           "stw r2, [r1]", "li.c.w32 r5, 1",   "addq r5, 1", true},
      {"add.w16, jumped over", "sth r2, [r1]\n cmp r2, r5\n jr.c skip", "add.w16 r5, 1\nskip:",
                             "", true},
      {"shift count",        "sth r2, [r1]", "shl.w16 r5, 1",    "addq r5, 1", false},
      {"opcode and immediate", "mov r8, r2\n shl r8, 8\n or r8, 0xAA\n sth r8, [r1 - 1]",
                             "add.w16 r5, 1",    "", false},
  };
  // clang-format on
  for (const Patch& p : patches) {
    for (const bool budget : {true, false}) {
      const std::string what = std::string(p.name) + (budget ? ", budget" : "");
      Machines ms;
      LoadBoth(ms, PatchLoop(p.before, p.insn, p.after));
      SetTranslationThreshold(0);
      TranslationStats half{};
      RunExit want{}, got{};
      for (int phase = 0; phase < 3; ++phase) {  // the rounds, then the halt
        uint64_t leftRef = uint64_t{1} << 20, leftJit = leftRef;
        want = RunReference(ms.ref, budget ? RunPolicy::Budgeted(leftRef) : RunPolicy::Unbounded());
        got = RunTranslated(ms.jit, budget ? RunPolicy::Budgeted(leftJit) : RunPolicy::Unbounded());
        ExpectSameExit(want, got, what);
        EXPECT_EQ(leftRef, leftJit) << what;
        if (phase == 0) half = GetTranslationStats();
      }
      EXPECT_EQ(want.kind, ExitKind::Halt) << what;
      ExpectSame(ms.ref, ms.jit, what);
      const TranslationStats end = GetTranslationStats();
      if (p.live) {
        EXPECT_GT(half.live_immediates, 0u) << what;
        EXPECT_EQ(end.invalidations, half.invalidations) << what;
        if (budget) {
          EXPECT_LT(end.stretches - half.stretches, 5u) << what;
        }
      } else {
        EXPECT_EQ(end.live_immediates, 0u) << what;
        EXPECT_GE(end.invalidations, 2u) << what;
      }
    }
  }
  SetTranslationThreshold(8);
}

// The debugger's watched range on an immediate that translated code reads from memory: the store
// into it stops the run where the reference's stops, pass after pass, and unwatched it stays in
// translated code.
TEST(TranslatedEngine, WatchedLiveImmediateStopsAtTheStore) {
  if (!TranslatorAvailable()) GTEST_SKIP() << "no translator in this build";
  const std::string source = PatchLoop("sth r2, [r1]", "add.w16 r5, 1", "");
  const as::Result r = as::AssembleText("start:\n" + source);
  ASSERT_TRUE(r.ok) << r.diagnostics;
  uint32_t patch = 0;
  for (const sym::Symbol& s : r.symbols.symbols) {
    if (s.name == "patch") patch = static_cast<uint32_t>(s.value);
  }
  ASSERT_NE(patch, 0u);
  Machines ms;
  LoadBoth(ms, source);
  SetTranslationThreshold(0);
  // The first round, unwatched: the immediate becomes live.
  ExpectSameExit(RunReference(ms.ref, RunPolicy::Unbounded()),
                 RunTranslated(ms.jit, RunPolicy::Unbounded()), "first round");
  ASSERT_GT(GetTranslationStats().live_immediates, 0u);
  const uint32_t from = patch + 3, length = 1;
  for (int run = 0; run < 6; ++run) {
    const std::string what = "watched run " + std::to_string(run);
    const RunPolicy policy = RunPolicy::WithBreakpoints({});
    SetWatchRanges(&from, &length, 1);
    const RunExit want = RunReference(ms.ref, policy);
    SetWatchRanges(&from, &length, 1);
    const RunExit got = RunTranslated(ms.jit, policy);
    EXPECT_EQ(want.kind, ExitKind::Breakpoint) << what;
    ExpectSameExit(want, got, what);
    ExpectSame(ms.ref, ms.jit, what);
  }
  SetWatchRanges(nullptr, nullptr, 0);
  const TranslationStats before = GetTranslationStats();
  const RunExit want = RunToEnd(ms.ref, false);
  const RunExit got = RunToEnd(ms.jit, true);
  ExpectSameExit(want, got, "unwatched");
  EXPECT_EQ(want.kind, ExitKind::Halt);
  ExpectSame(ms.ref, ms.jit, "unwatched");
  EXPECT_EQ(GetTranslationStats().invalidations, before.invalidations);
  SetTranslationThreshold(8);
}

// The flag is already set when the run begins, so not even the first instruction may be executed.
// Both the pc in the exit and the one saved in the machine must still be where loading left them,
// so that a later run can start the program properly.
TEST(TranslatedEngine, StopRequestedBeforeTheRunEndsItAtOnce) {
  Machines ms;
  LoadBoth(ms, kCases[7].source);
  std::atomic<bool> stop{true};
  const uint32_t pc = ms.jit.S[kSavedPC];
  const RunExit e = RunTranslated(ms.jit, RunPolicy::Stoppable(stop));
  EXPECT_EQ(e.kind, ExitKind::Stop);
  EXPECT_EQ(e.pc, pc);
  EXPECT_EQ(ms.jit.S[kSavedPC], pc);
}

// Host mappings that are writable and executable at once, and the views of the code cache's
// memory object ("memfd:zek-code") with their protections.
struct Mappings {
  std::vector<std::string> writableAndExecutable;
  std::vector<std::string> cacheViews;
};

Mappings ReadMappings() {
  Mappings out;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    if (perms.find('w') != std::string::npos && perms.find('x') != std::string::npos) {
      out.writableAndExecutable.push_back(line);
    }
    if (line.find("zek-code") != std::string::npos) out.cacheViews.push_back(perms);
  }
  return out;
}

// The code cache is never writable and executable at once: looked at between the runs of a
// program that translates, chains, rewrites translated code and traps to the host, no mapping is
// both; on Linux the cache is one memory object seen twice, read+execute and read+write.
TEST(TranslatedEngine, NoMappingIsWritableAndExecutable) {
  if (!TranslatorAvailable()) GTEST_SKIP() << "no translator in this build";
#if !defined(__linux__)
  GTEST_SKIP() << "reads /proc/self/maps";
#endif
  Machines ms;
  LoadBoth(ms, R"(
        li r1, patch + 2
        li r6, 6
again:  li r3, 20
        mov s14, r3
inner:
patch:  add.w16 r5, 1
        jr.d14 inner
        trap 2
        addq r6, -1
        sth r6, [r1]
        jr.nz again
        halt)");
  SetTranslationThreshold(0);
  for (int run = 0; run < 10; ++run) {
    const RunExit e = RunTranslated(ms.jit, RunPolicy::Unbounded());
    const Mappings now = ReadMappings();
    EXPECT_TRUE(now.writableAndExecutable.empty()) << now.writableAndExecutable.front();
    std::vector<std::string> views = now.cacheViews;
    std::sort(views.begin(), views.end());
    EXPECT_EQ(views, (std::vector<std::string>{"r-xs", "rw-s"}));
    if (e.kind != ExitKind::Trap) break;
  }
  EXPECT_GT(GetTranslationStats().blocks, 1u);
  SetTranslationThreshold(8);
}

// A stop requested while translated loops run ends the run where the reference would be after
// the same passes: an in-block loop, a loop over two chained blocks and one through a call and a
// return. The loops stay in translated code meanwhile (a handful of dispatcher entries).
TEST(TranslatedEngine, StopRequestedWhileLoopsRunEndsThemExactly) {
  if (!TranslatorAvailable()) GTEST_SKIP() << "no translator in this build";
  struct Loop {
    const char* name;
    const char* source;
    uint64_t prologue, perPass;  // instructions before the loop, and per pass (R1 counts them)
  };
  const Loop loops[] = {
      {"in_block", R"(
        li r1, 0
        li r2, 7
loop:   addq r1, 1
        add r2, r1
        cmp r2, r1
        jr loop)",
       2, 4},
      {"two_blocks", R"(
        li r1, 0
loop:   addq r1, 1
        jmp mid
        halt
mid:    xor r2, r1
        sub r3, r2
        jr loop)",
       1, 5},
      {"call_return", R"(
        .memory 0x1000
        .stack 0x800
        li r1, 0
loop:   call f
        jr loop
f:      addq r1, 1
        ret)",
       1, 4},
  };
  for (const Loop& l : loops) {
    Machines ms;
    LoadBoth(ms, l.source);
    SetTranslationThreshold(0);
    // Two passes under a budget first: however late this thread runs again after starting the
    // requester, the stop finds the loop under way.
    uint64_t warm = l.prologue + 2 * l.perPass;
    ASSERT_EQ(RunTranslated(ms.jit, RunPolicy::Budgeted(warm)).kind, ExitKind::Budget) << l.name;
    ASSERT_GE(ms.jit.R[1], 1u) << l.name;
    const uint64_t entries = GetTranslationStats().entries;
    std::atomic<bool> stop{false};
    std::thread requester([&stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      stop = true;
    });
    const RunExit got = RunTranslated(ms.jit, RunPolicy::Stoppable(stop));
    requester.join();
    ASSERT_EQ(got.kind, ExitKind::Stop) << l.name;
    EXPECT_LT(GetTranslationStats().entries - entries, 10u) << l.name;
    // The reference to the same pass, then on to the instruction the translated run stopped at.
    uint64_t budget = l.prologue + l.perPass * (ms.jit.R[1] - 1);
    RunReference(ms.ref, RunPolicy::Budgeted(budget));
    for (uint64_t step = 0; step < 2 * l.perPass; ++step) {
      if (ms.ref.S[kSavedPC] == got.pc && ms.ref.R[1] == ms.jit.R[1]) break;
      uint64_t one = 1;
      RunReference(ms.ref, RunPolicy::Budgeted(one));
    }
    EXPECT_EQ(ms.ref.S[kSavedPC], got.pc) << l.name;
    ExpectSame(ms.ref, ms.jit, l.name);
  }
  SetTranslationThreshold(8);
}

// Young code: 48 routines, each a loop of 4 passes called once, with a call after each to a hot
// routine that gets translated. Stretches through the young code grow long and hand over to the
// hot routine's block; under every budget step the run stops where the reference does, with the
// same budget left, and whole runs under a budget, a stop request never made and none end in the
// reference's state.
TEST(TranslatedEngine, YoungCodeRunsExactlyUnderEveryBudgetStep) {
  if (!TranslatorAvailable()) GTEST_SKIP() << "no translator in this build";
  const char* source = R"(
        .memory 0x8000
        .stack  0x7000
        .equ    ROUTINES, 48
        .equ    SIZE, 16
top:    li      r1, 0
        li      r2, 1
        li      r7, 0x9E3779B1
        .set    K, 0
        .rept   ROUTINES
        call    routines + K * SIZE
        call    hot
        .set    K, K + 1
        .endr
        halt
hot:    li      r3, 30
        mov     s14, r3
.loop:  xor     r1, r2
        mul     r1, r7
        addq    r2, 1
        jr.d14  .loop
        ret
        .align  SIZE
        ; li r3, 4; mov s14, r3; .l: xor r1, r2; mul r1, r7; addq r2, 1; jr.d14 .l; ret
routines:
        .rept   ROUTINES
        .byte   0x03, 0xa8, 0x04, 0x00, 0xe3, 0x05, 0x12, 0x1c, 0x17, 0x22, 0x02, 0x2d, 0x83, 0x38, 0x00, 0x3a
        .endr)";
  SetTranslationThreshold(8);
  for (const uint64_t step : {1ull, 37ull, 500ull, 4096ull}) {
    const std::string what = "young code, budget step " + std::to_string(step);
    Machines ms;
    LoadBoth(ms, source);
    for (int runs = 0; runs < 100000; ++runs) {
      uint64_t leftRef = step, leftJit = step;
      const RunExit want = RunReference(ms.ref, RunPolicy::Budgeted(leftRef));
      const RunExit got = RunTranslated(ms.jit, RunPolicy::Budgeted(leftJit));
      ExpectSameExit(want, got, what);
      ASSERT_EQ(leftRef, leftJit) << what << " run " << runs;
      ExpectSame(ms.ref, ms.jit, what);
      if (want.kind != ExitKind::Budget || got.kind != ExitKind::Budget) break;
    }
    EXPECT_EQ(ms.ref.S[kSavedPC], ms.jit.S[kSavedPC]) << what;
  }
  const std::atomic<bool> never{false};
  for (const int kind : {0, 1, 2}) {
    const std::string what = "young code, whole run " + std::to_string(kind);
    Machines ms;
    LoadBoth(ms, source);
    uint64_t leftRef = 1'000'000, leftJit = leftRef;
    const RunPolicy ref = kind == 0   ? RunPolicy::Budgeted(leftRef)
                          : kind == 1 ? RunPolicy::Stoppable(never)
                                      : RunPolicy::Unbounded();
    const RunPolicy jit = kind == 0 ? RunPolicy::Budgeted(leftJit) : ref;
    const RunExit want = RunReference(ms.ref, ref);
    const RunExit got = RunTranslated(ms.jit, jit);
    EXPECT_EQ(want.kind, ExitKind::Halt) << what;
    ExpectSameExit(want, got, what);
    EXPECT_EQ(leftRef, leftJit) << what;
    ExpectSame(ms.ref, ms.jit, what);
    // The hot routine was translated and entered from the young code's stretches.
    const TranslationStats s = GetTranslationStats();
    EXPECT_GT(s.blocks, 0u) << what;
    EXPECT_GE(s.entries, 24u) << what;
  }
}

// One machine run under each kind of policy in turn, resumed after every trap: each run ends
// where the reference's does with the same budget left, whatever the translations were made for.
TEST(TranslatedEngine, RunsUnderAlternatingPoliciesMatchTheReference) {
  Machines ms;
  LoadBoth(ms, R"(
        li r1, 0
        li r3, 40
        mov s15, r3
outer:  li r2, 50
        mov s14, r2
inner:  addq r1, 4
        xor r4, r1
        cmp r4, r1
        jr.d14 inner
        trap 2
        jr.d15 outer
        halt)");
  SetTranslationThreshold(0);
  const std::atomic<bool> never{false};
  const uint64_t budgets[] = {0, 37, 0, 5, 1000, 0, 3};  // 0: unbounded or stoppable in turn
  RunExit want{};
  for (size_t run = 0; run < 200; ++run) {
    const std::string what = "run " + std::to_string(run);
    uint64_t leftRef = budgets[run % std::size(budgets)], leftJit = leftRef;
    const bool stoppable = run % 2 == 0;
    const auto policy = [&](uint64_t& left) {
      if (left) return RunPolicy::Budgeted(left);
      return stoppable ? RunPolicy::Stoppable(never) : RunPolicy::Unbounded();
    };
    want = RunReference(ms.ref, policy(leftRef));
    const RunExit got = RunTranslated(ms.jit, policy(leftJit));
    ExpectSameExit(want, got, what);
    EXPECT_EQ(leftRef, leftJit) << what;
    ExpectSame(ms.ref, ms.jit, what);
    if (want.kind == ExitKind::Halt || HasFailure()) break;
  }
  EXPECT_EQ(want.kind, ExitKind::Halt);
  EXPECT_EQ(ms.jit.R[1], 4u * 50 * 40);
  SetTranslationThreshold(8);
}

// A debugger's runs between plain ones that let the loop be translated: breakpoints set inside
// translated code, moved and deleted, watched ranges that translated stores hit and miss, with and
// without a budget. Each run must end where the reference's does, with the same budget left.
TEST(TranslatedEngine, DebuggerRunsAmongTranslatedCodeMatchTheReference) {
  const std::string source = R"(
        li r13, data
        li r12, 300
        jr loop  ; the loop is a block of its own
loop:   addq r5, 1
        stw r5, [r13+8]
mid:    xor r6, r5
        stb r6, [r13+41]
        addq r12, -1
        jr.nz loop
        halt
        .align 4
data:   .space 64)";
  const as::Result r = as::AssembleText("start:\n" + source);
  ASSERT_TRUE(r.ok) << r.diagnostics;
  const auto at = [&](const char* name) {
    for (const sym::Symbol& s : r.symbols.symbols) {
      if (s.name == name) return static_cast<uint32_t>(s.value);
    }
    ADD_FAILURE() << "no label " << name;
    return 0u;
  };
  const uint32_t loop = at("loop"), mid = at("mid"), data = at("data");
  Machines ms;
  LoadBoth(ms, source);
  SetTranslationThreshold(0);
  const std::atomic<bool> never{false};
  struct Step {
    uint64_t budget;  // 0: none
    bool debugger;
    std::vector<uint32_t> breaks;
    uint32_t watchFrom, watchLength;  // length 0: no watch
  };
  const Step steps[] = {
      {500, false, {}, 0, 0},           // translated
      {100000, true, {mid}, 0, 0},      // a breakpoint inside a block
      {100000, true, {mid}, 0, 0},      // passes it, stops at it again
      {7, true, {loop, mid}, 0, 0},     // a budget that ends before a breakpoint
      {300, false, {}, 0, 0},           // plain again
      {100000, true, {}, data + 8, 4},  // the word store
      {1000, true, {}, data + 42, 2},   // the byte store misses by one
      {1000, true, {}, data + 40, 2},   // and hits
      {0, true, {loop}, data + 12, 4},  // no budget, a watch beside the stores
      {200, false, {}, 0, 0},           //
      {100000, true, {mid + 1}, 0, 0},  // inside an instruction: never reached
  };
  RunExit want{ExitKind::Budget, 0, 0, 0, 0};
  for (size_t n = 0; n < 60 && want.kind != ExitKind::Halt; ++n) {
    const Step& st = steps[n % std::size(steps)];
    const std::string what = "run " + std::to_string(n);
    const uint32_t from = st.watchFrom, length = st.watchLength;
    uint64_t leftRef = st.budget, leftJit = st.budget;
    const auto policy = [&](uint64_t& left) {
      if (!st.debugger) return RunPolicy::Budgeted(left);
      return RunPolicy::WithBreakpoints(st.breaks, n % 2 ? &never : nullptr,
                                        st.budget ? &left : nullptr);
    };
    SetWatchRanges(&from, &length, length ? 1 : 0);
    want = RunReference(ms.ref, policy(leftRef));
    SetWatchRanges(&from, &length, length ? 1 : 0);
    const RunExit got = RunTranslated(ms.jit, policy(leftJit));
    ExpectSameExit(want, got, what);
    EXPECT_EQ(leftRef, leftJit) << what;
    ExpectSame(ms.ref, ms.jit, what);
    if (HasFailure()) break;
  }
  SetWatchRanges(nullptr, nullptr, 0);
  EXPECT_EQ(want.kind, ExitKind::Halt);
  EXPECT_GT(GetTranslationStats().blocks, 0u);
  SetTranslationThreshold(8);
}

}  // namespace
}  // namespace zek

namespace zek {
namespace {

// Random straight-line code over the translated families (and a few that are not), with random
// values, flags and counts, then forward branches on every condition: the host's flags must give
// the machine's bytes for every operand.
TEST(TranslatedEngine, RandomCodeMatchesTheReference) {
  // A fixed seed makes the same build draw the same programs on each run, so the program number in
  // a failure message is enough to find it again. The generator is a xorshift, whose state must
  // never be zero: it would then yield zeros for ever.
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return static_cast<uint32_t>(seed);
  };
  // About one draw in three comes from the list of edges: shift counts around 32, the sign
  // boundaries and all ones. Purely random 32-bit values would hardly ever hit those, and they are
  // where flags go wrong.
  auto value = [&] {
    static constexpr uint32_t kEdges[] = {
        0, 1, 2, 31, 32, 33, 64, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF, 0x8000, 0x10};
    return next() % 3 == 0 ? kEdges[next() % std::size(kEdges)] : next();
  };
  for (int program = 0; program < 300; ++program) {
    enc::Code code;
    // Gives R1 to R8 random contents. The body below picks its registers from the same range
    // through h and l, so its operands start out random.
    for (unsigned r = 1; r <= 8; ++r) enc::Emit(code, 0xE8, 0, r, value());
    enc::Emit(code, 0xE8, 0, 9, next() & 0xFFFF);
    enc::Emit(code, 0x05, 1, 9);  // S1 from R9: random flags, both bytes
    // S14 and S15 both get this small count, 0 to 3, so that conditions that depend on a counter
    // go both ways within a short program.
    enc::Emit(code, 0xE8, 0, 10, next() % 4);
    enc::Emit(code, 0x05, 14, 10);
    enc::Emit(code, 0x05, 15, 10);
    for (int n = 0; n < 40; ++n) {
      const unsigned h = 1 + next() % 8, l = 1 + next() % 8, k = next() % 16;
      // Twelve equally likely draws. Cases 0 and 1 share one statement, which gives that group
      // twice the weight of any other.
      switch (next() % 12) {
        case 0:
        // Twice a number from 0 to 9 on top of 0x10 gives the ten even values 0x10 to 0x22. The
        // odd values 0x21, 0x23 and 0x25 come from case 7.
        case 1: enc::Emit(code, static_cast<uint8_t>(0x10 + 2 * (next() % 10)), h, l); break;
        case 2: enc::Emit(code, 0xAA, next() % 16, l, value()); break;
        case 3: enc::Emit(code, 0xEA, next() % 16, l, value()); break;
        case 4: enc::Emit(code, 0x2D, k, l); break;
        case 5: enc::Emit(code, 0x69, 8 + next() % 6, l); break;
        case 6: enc::Emit(code, 0xA9, 8 + next() % 6, l, value()); break;
        case 7: enc::Emit(code, static_cast<uint8_t>(0x21 + 2 * (next() % 3)), h, l); break;
        case 8: enc::Emit(code, 0xA8, k, l, value()); break;
        case 9: enc::Emit(code, 0x39, k, next() % 3); break;
        case 10: enc::Emit(code, 0x04, h, next() % 3 == 0 ? 1 : 14 + next() % 2); break;
        default: enc::Emit(code, static_cast<uint8_t>(0x08 + next() % 8), h, l); break;
      }
    }
    test::EmitHalt(code);
    Machines ms;
    // The same steps as in LoadBoth, written out because the program is already encoded and has no
    // source to assemble.
    ResetMachine(ms.ref);
    ResetMachine(ms.jit);
    ASSERT_TRUE(test::LoadCode(ms.ref, code));
    ASSERT_TRUE(test::LoadCode(ms.jit, code));
    std::memcpy(ms.jit.memory, ms.ref.memory, ms.ref.limit + kBufferSlack);
    ResetTranslations();
    SetTranslationThreshold(0);
    // Far more than the 13 emitted instructions of setup and 40 of body need; it is there to end
    // the run should one of the engines go astray.
    uint64_t leftRef = 10000, leftJit = 10000;
    const RunExit want = RunReference(ms.ref, RunPolicy::Budgeted(leftRef));
    const RunExit got = RunTranslated(ms.jit, RunPolicy::Budgeted(leftJit));
    const std::string what = "program " + std::to_string(program);
    ExpectSameExit(want, got, what);
    EXPECT_EQ(leftRef, leftJit) << what;
    ExpectSame(ms.ref, ms.jit, what);
    // Stops at the first program that differs, so that its report is not buried under those of
    // later ones.
    if (HasFailure()) break;
  }
  SetTranslationThreshold(8);
}

}  // namespace
}  // namespace zek
