// Jumps, calls, returns and conditional moves: targets of every form, the condition table, loop
// counters, the stack slot, and the order in which checks and effects happen.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "asm/encoder.h"
#include "core/machine.h"
#include "exec/condition.h"
#include "exec/run.h"
#include "isa/isa.h"
#include "support/run_util.h"

namespace zek {
namespace {

using enc::Code;
using enc::Emit;
using enc::EmitOperand;
using test::EmitHalt;

// The instruction under test sits at kP in a memory of halts and is followed by trap 7. So a
// taken branch halts at its target (exit 0, S2 = T), one not taken reaches the trap (exit 7,
// S2 = N + 2) and a fault ends the run at once (exit 0, S2 = N).
constexpr uint32_t kP = 0x1000;
// The minimum memory of 0x20000 plus 43, rounded down to a multiple of 4: 0x2002B & ~3 = 0x20028.
constexpr uint32_t kLimit = 0x20028;
constexpr uint32_t kStack = 0x3000;  // S0 before; the call slot is kStack + 4
// Holds the target for the forms that branch through memory. Their register and displacement are
// chosen to add up to this address.
constexpr uint32_t kPointer = 0x6000;

// Fixture for running one branch at a time. Call Prepare first, because it reloads memory and sets
// S0, then set registers, flags and counters, run the machine, and pass its exit code to one of
// the Expect methods. These rely on next, which belongs to the latest Prepare. A taken branch and
// a fault both exit with 0 and differ only in S2, so a test's target must not be equal to next.
class BranchTest : public test::MachineTest {
 protected:
  uint32_t next = 0;  // N of the instruction placed

  void Prepare(uint8_t opcode, uint8_t operand, uint32_t imm = 0) {
    enc::Header h;
    h.minMemory = 0x20000;
    h.initialPc = kP;
    // The image has no body. The code is put into memory afterwards, over the halts, so it can sit
    // at kP without padding in the image.
    Load(Code{}, h);
    ASSERT_EQ(m.limit, kLimit);
    FillWithHalts(32);
    Code insn;
    insn.origin = kP;
    EmitOperand(insn, opcode, operand, imm);
    test::EmitTrap(insn, 7);
    Place(kP, insn);
    // The length follows from the opcode alone: 0xBA takes 4 bytes, which makes next 0x1004.
    next = kP + OpLength(opcode);
    m.S[kSP] = kStack;
  }

  void ExpectTaken(uint32_t exitCode, uint32_t target) {
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(m.S[kSavedPC], target) << "expected a branch to the target";
  }
  void ExpectNotTaken(uint32_t exitCode) {
    EXPECT_EQ(exitCode, 7u) << "expected to fall through";
    // The trap is 2 bytes long and S2 has moved past it.
    EXPECT_EQ(m.S[kSavedPC], next + 2);
  }
  void ExpectFault(uint32_t exitCode) {
    EXPECT_EQ(exitCode, 0u);
    // The exit code of 0 shows that the trap at this address did not run, so S2 was left here by
    // the branch itself.
    EXPECT_EQ(m.S[kSavedPC], next) << "expected a fault";
  }
};

// Tells the calls, which write a return address, from the jumps, which must leave the stack alone.
bool IsCall(uint8_t opcode) {
  return kOpTable[opcode].mnemonic.starts_with("call");
}

// Runs each form once with its condition true and once with it false. The short forms scale L by
// 2: 0x38 with L = 5 goes back 10 bytes, and 0x39 with L = 15 goes to P + 4 + 30 = P + 34.
// Relative targets count from P, not from N, and a word read from memory is an absolute target
// even for a call.
TEST_F(BranchTest, TargetsOfEveryForm) {
  struct Case {
    uint8_t opcode;
    uint32_t l;  // R[3] is the register operand
    uint32_t imm;
    uint32_t target;
    uint32_t pointee = 0;  // word at kPointer, for the forms through memory
  };
  // clang-format off
  const Case cases[] = {
    {0x38, 5,              0,          kP - 10},
    {0x39, 0,              0,          kP + 4},
    {0x39, 15,             0,          kP + 34},
    {0x78, 0x1235,         0,          0x1235},
    {0x79, 0xFFFFFFF0,     0,          kP - 16},
    {0x7A, 0x1235,         0,          0x1235},
    {0x7B, 0x100,          0,          kP + 0x100},
    {0x7C, kPointer,       0,          0x4001,     0x4001},
    {0x7D, kPointer,       0,          0x4001,     0x4001},
    {0xB8, 0,              0xFFFF,     0xFFFF},        // zero-extended
    {0xB9, 0,              0xFFFE,     kP - 2},        // sign-extended, from P
    {0xBA, 0,              0x8000,     0x8000},
    {0xBB, 0,              0x0102,     kP + 0x102},
    {0xBC, kPointer + 16,  0xFFF0,     0x4003,     0x4003},
    {0xBD, kPointer - 2,   0x0002,     0x4003,     0x4003},
    {0xF8, 0,              0x1FFFF,    0x1FFFF},
    {0xF9, 0,              0xFFFFF800, kP - 0x800},
    {0xFA, 0,              kLimit,     kLimit},
    {0xFB, 0,              0x10,       kP + 0x10},
    {0xFC, 0x10,           kPointer - 0x10, 0x5005, 0x5005},
    {0xFD, 0xFFFFFFFF,     kPointer + 1,    0x5005, 0x5005},
  };
  // clang-format on
  for (const Case& c : cases) {
    // These forms give the whole operand byte to the condition. The others keep a basic condition
    // in H and use L for a register or a distance.
    const bool byteCondition = kOpTable[c.opcode].form == Form::CondTarget;
    for (bool zero : {true, false}) {
      SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << unsigned{c.opcode}
                                      << (zero ? " taken" : " not taken"));
      // Condition "ZF = 1" either way: basic condition 6 in H, or condition byte 0x06.
      // The short branches take their distance in L; the others name R3.
      const bool isShort = c.opcode == 0x38 || c.opcode == 0x39;
      // For example 0x38 with L = 5 gets 0x65 and a register form gets 0x63. In 0x06 the nibble 0
      // always holds, so the 6 decides.
      const uint8_t operand =
          byteCondition ? 0x06 : static_cast<uint8_t>(0x60 | (isShort ? c.l : 3));
      Prepare(c.opcode, operand, c.imm);
      m.R[3] = c.l;
      // Zero marks a form that does not read its target from memory.
      if (c.pointee) SetWord(kPointer, c.pointee);
      // The two values are exact opposites in bits 15..0: only ZF set, or everything but ZF set. A
      // condition that looked at another bit there would give the wrong answer.
      const uint32_t flags = zero ? 0xFFFF4000u : 0xFFFFBFFFu;
      m.S[kFlags] = flags;
      const uint32_t exitCode = RunMachine(m);
      if (zero) {
        ExpectTaken(exitCode, c.target);
      } else {
        ExpectNotTaken(exitCode);
      }
      EXPECT_EQ(m.S[kFlags], flags);
      if (IsCall(c.opcode)) {
        // The slot is written whether or not the call is taken.
        EXPECT_EQ(Word(kStack + 4), next);
        // The return address goes to S0 + 4, and S0 moves up to it only when the call is taken.
        EXPECT_EQ(m.S[kSP], zero ? kStack + 4 : kStack);
      } else {
        EXPECT_EQ(m.S[kSP], kStack);
        // The fill of halts reads as 0xFFFFFFFF, so this shows that a jump wrote nothing into the
        // slot.
        EXPECT_EQ(Word(kStack + 4), 0xFFFFFFFFu);
      }
    }
  }
}

// Reference: the rule for a condition byte written directly from its nibbles.
bool ReferenceHolds(uint8_t c, uint32_t s1, uint32_t& s14, uint32_t& s15) {
  const unsigned a = c >> 4, b = c & 15u;
  // Must come before the decrements: a nibble of 1 makes the condition false and leaves both
  // counters alone, as in 0x18.
  if (a == 1 || b == 1) return false;
  // Decrements once even when both nibbles are 8, and does so whether or not the other nibble
  // holds: 0x28 with CF = 0 is false but still lowers S14.
  if (a == 8 || b == 8) --s14;
  if (a == 9 || b == 9) --s15;
  // Conditions 8 and 9 see the counters after the decrement. The flag conditions come in pairs,
  // the even number for a set bit and the next odd one for a clear bit. Numbers 2 to 7 test bits
  // 8, 11 and 14, and 10 to 15 test the previous values of the same flags, 8 bits lower.
  auto basic = [&](unsigned n) {
    switch (n) {
      case 0: return true;
      case 2: return (s1 >> 8 & 1) == 1;
      case 3: return (s1 >> 8 & 1) == 0;
      case 4: return (s1 >> 11 & 1) == 1;
      case 5: return (s1 >> 11 & 1) == 0;
      case 6: return (s1 >> 14 & 1) == 1;
      case 7: return (s1 >> 14 & 1) == 0;
      case 8: return s14 != 0;
      case 9: return s15 != 0;
      case 10: return (s1 & 1) == 1;
      case 11: return (s1 & 1) == 0;
      case 12: return (s1 >> 3 & 1) == 1;
      case 13: return (s1 >> 3 & 1) == 0;
      case 14: return (s1 >> 6 & 1) == 1;
      default: return (s1 >> 6 & 1) == 0;
    }
  };
  return basic(a) && basic(b);
}

// Compares ConditionHolds with the reference for 256 condition bytes, 64 flag patterns and 9
// counter pairs, 147456 combinations in all.
TEST(ConditionTable, EveryByteAgreesWithTheNibbleRule) {
  constexpr uint32_t kBits[6] = {1u << 8, 1u << 11, 1u << 14, 1u << 0, 1u << 3, 1u << 6};
  // The three cases of a decrement: 0 wraps to 0xFFFFFFFF and holds, 1 reaches 0 and fails, 2
  // becomes 1 and holds.
  constexpr uint32_t kCounters[3] = {0, 1, 2};
  MachineState m{};
  for (unsigned c = 0; c < 256; ++c) {
    for (unsigned pattern = 0; pattern < 64; ++pattern) {
      // The mask 0x4949 is the six tested bits together: 14, 11, 8, 6, 3 and 0.
      uint32_t s1 = 0xA5A5A0A0u & ~0x4949u;  // noise outside the tested bits
      for (unsigned i = 0; i < 6; ++i) {
        if (pattern >> i & 1) s1 |= kBits[i];
      }
      for (uint32_t s14 : kCounters) {
        for (uint32_t s15 : kCounters) {
          // Copies, because the reference changes its arguments and the loop values are still
          // needed for the machine.
          uint32_t r14 = s14, r15 = s15;
          const bool expected = ReferenceHolds(static_cast<uint8_t>(c), s1, r14, r15);
          m.S[kFlags] = s1;
          m.S[kCounterA] = s14;
          m.S[kCounterB] = s15;
          // ASSERT stops at the first mismatch, which keeps one wrong table entry from printing
          // thousands of failures.
          ASSERT_EQ(ConditionHolds(m, c), expected) << std::hex << c << " s1 " << s1;
          ASSERT_EQ(m.S[kCounterA], r14) << std::hex << c;
          ASSERT_EQ(m.S[kCounterB], r15) << std::hex << c;
          ASSERT_EQ(m.S[kFlags], s1);
        }
      }
    }
  }
}

// Checks that a real jump acts on the condition and stores the counters. For 0x89 with S14 = 1 and
// S15 = 5, the counters become 0 and 4; S14 being 0 makes it false, yet S15 has been lowered too.
TEST_F(BranchTest, ConditionBytesThroughAJump) {
  struct Case {
    const char* name;
    uint8_t cond;
    uint32_t s1, s14, s15;
    bool taken;
    uint32_t s14After, s15After;
  };
  // PZF is the previous ZF, 8 bits below the current one.
  constexpr uint32_t CF = 1u << 8, ZF = 1u << 14, PZF = 1u << 6;
  // clang-format off
  const Case cases[] = {
    {"always",                       0x00, 0,        5, 5, true,  5, 5},
    {"never nibble: no counter",     0x18, 0,        5, 5, false, 5, 5},
    {"never nibble low: no counter", 0x91, 0,        5, 5, false, 5, 5},
    {"CF = 0 and ZF = 0",            0x37, 0,        5, 5, true,  5, 5},
    {"... swapped, CF set",          0x73, CF,       5, 5, false, 5, 5},
    {"ZF = 1 and ZF = 0",            0x67, ZF,       5, 5, false, 5, 5},
    {"ZF = 0 now, was 1 before",     0x7E, PZF,      5, 5, true,  5, 5},
    {"0x88 decrements once",         0x88, 0,        5, 5, true,  4, 5},
    {"0x28 decrements with CF = 0",  0x28, 0,        5, 5, false, 4, 5},
    {"0x82 holds with CF = 1",       0x82, CF,       5, 5, true,  4, 5},
    {"0x39 decrements with CF = 1",  0x39, CF,       5, 5, false, 5, 4},
    {"0x89 both, S14 reaching 0",    0x89, 0,        1, 5, false, 0, 4},
    {"0x98 both non-zero",           0x98, 0,        2, 2, true,  1, 1},
    {"counter 0 wraps and holds",    0x08, 0,        0, 5, true,  0xFFFFFFFF, 5},
    {"0xFF is previous ZF = 0",      0xFF, ZF,       5, 5, true,  5, 5},
    {"0xFF with previous ZF = 1",    0xFF, PZF,      5, 5, false, 5, 5},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(0xB8, c.cond, 0x2000);
    // Bit 9 is not read by any condition, so setting it must not change a result.
    m.S[kFlags] = c.s1 | 0x200;
    m.S[kCounterA] = c.s14;
    m.S[kCounterB] = c.s15;
    const uint32_t exitCode = RunMachine(m);
    if (c.taken) {
      ExpectTaken(exitCode, 0x2000);
    } else {
      ExpectNotTaken(exitCode);
    }
    EXPECT_EQ(m.S[kCounterA], c.s14After);
    EXPECT_EQ(m.S[kCounterB], c.s15After);
  }
}

// An address or target out of range faults even when the condition is never true, and it does so
// before a counter is touched. Targets are unsigned: 0x1000 + 0xFFFFE000 gives 0xFFFFF000, far
// past the limit. A pointer at the limit may be read, but finds the guard word 0xFFFFFFFF, which
// is no valid target.
TEST_F(BranchTest, FaultsComeBeforeTheConditionAndDecrementNothing) {
  struct Case {
    const char* name;
    uint8_t opcode, operand;
    uint32_t imm, r3, sp;
    bool faults;
  };
  // clang-format off
  const Case cases[] = {
    {"never, target in range: advances", 0xB8, 0x18, 0x2000,     0,          kStack,     false},
    {"imm32 jump to limit + 1",          0xF8, 0x88, kLimit + 1, 0,          kStack,     true},
    {"imm32 jump past the limit, never", 0xF8, 0x81, kLimit + 1, 0,          kStack,     true},
    {"relative wraps below 0",           0xF9, 0x89, 0xFFFFE000, 0,          kStack,     true},
    {"register jump, never",             0x78, 0x13, 0,          kLimit + 1, kStack,     true},
    {"pointer past the limit",           0x7C, 0x83, 0,          kLimit + 1, kStack,     true},
    {"pointer at the limit: guard word", 0x7C, 0x83, 0,          kLimit,     kStack,     true},
    {"pointer wraps below 0",            0xBC, 0x83, 0xFFFF,     0,          kStack,     true},
    {"call target past the limit",       0xFA, 0x08, kLimit + 4, 0,          kStack,     true},
    {"call slot past the limit",         0xBA, 0x08, 0x2000,     0,          kLimit - 3, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(c.opcode, c.operand, c.imm);
    m.R[3] = c.r3;
    // Replaces the S0 set by Prepare, so it has to come after it. In the last case the slot would
    // be at limit - 3 + 4 = limit + 1.
    m.S[kSP] = c.sp;
    m.S[kCounterA] = 3;
    m.S[kCounterB] = 3;
    const uint32_t exitCode = RunMachine(m);
    if (c.faults) {
      ExpectFault(exitCode);
    } else {
      ExpectNotTaken(exitCode);
    }
    // These hold for the case that does not fault as well, since its nibble of 1 stops the
    // decrement.
    EXPECT_EQ(m.S[kCounterA], 3u);
    EXPECT_EQ(m.S[kCounterB], 3u);
    EXPECT_EQ(m.S[kSP], c.sp);
  }
}

TEST_F(BranchTest, CallSlotAtTheLimitAndBeyond) {
  // S0 = limit - 4: the return address lands at the limit.
  Prepare(0xBA, 0x00, 0x2000);
  m.S[kSP] = kLimit - 4;
  ExpectTaken(RunMachine(m), 0x2000);
  EXPECT_EQ(Word(kLimit), next);
  EXPECT_EQ(m.S[kSP], kLimit);

  // S0 = limit - 3: faults before storing anything.
  Prepare(0xBA, 0x00, 0x2000);
  m.S[kSP] = kLimit - 3;
  ExpectFault(RunMachine(m));
  // The first call left 0x1004 at the limit, so this also depends on Prepare having put the guard
  // bytes back.
  EXPECT_EQ(Word(kLimit + 1), 0xFFFFFFFFu);
  EXPECT_EQ(m.S[kSP], kLimit - 3);

  // A call whose target faults has already stored its return address.
  Prepare(0xFA, 0x00, kLimit + 1);
  // Fixes the order for a call: check the slot, store the return address, check the target, then
  // move S0. A fault on the target therefore leaves the slot written and S0 as it was.
  ExpectFault(RunMachine(m));
  EXPECT_EQ(Word(kStack + 4), next);
  EXPECT_EQ(m.S[kSP], kStack);
}

// The pointer is the call's own slot. Were the return address stored first, the call would go to N
// and end in the trap with exit code 7.
TEST_F(BranchTest, PointerCallReadsTheSlotBeforeStoringIntoIt) {
  Prepare(0x7D, 0x03);
  SetWord(kStack + 4, 0x2222);
  m.R[3] = kStack + 4;
  ExpectTaken(RunMachine(m), 0x2222);
  EXPECT_EQ(Word(kStack + 4), next);
  EXPECT_EQ(m.S[kSP], kStack + 4);
}

// The branch runs n times: with n = 1 the first decrement gives 0 and it falls through at once. A
// start of 0 would wrap and take 2^32 rounds, so it is not among the values.
TEST_F(BranchTest, ShortBranchToItselfIsACountedLoop) {
  for (uint32_t n : {1u, 2u, 1000u}) {
    SCOPED_TRACE(n);
    Prepare(0x38, 0x80);  // condition 8, L = 0: branch to itself while --S14 != 0
    m.S[kCounterA] = n;
    ExpectNotTaken(RunMachine(m));
    EXPECT_EQ(m.S[kCounterA], 0u);
  }
}

// The outcomes fit a test of S0 - 4 against the limit: 4 gives 0 and passes, 3 wraps to 0xFFFFFFFF
// and faults. S0 = limit + 4 passes, but the word there is 0xFFFFFFFF, a target past the limit.
// The low stack cases store 0, a target in range, so their fault can only come from the stack
// check.
TEST_F(BranchTest, Returns) {
  struct Case {
    const char* name;
    uint8_t cond;
    uint32_t sp;
    uint32_t word;  // stored at sp when sp is in range
    enum { kTaken, kNotTaken, kFault } outcome;
  };
  // clang-format off
  const Case cases[] = {
    {"taken",                      0x00, kStack,     0x2000, Case::kTaken},
    {"not taken",                  0x06, kStack,     0x2000, Case::kNotTaken},
    {"S0 = 4 reads address 4",     0x00, 4,          0x2000, Case::kTaken},
    {"S0 = 3 faults",              0x00, 3,          0,      Case::kFault},
    {"S0 = 0 faults",              0x08, 0,          0,      Case::kFault},
    {"never, bad stack",           0x10, 1,          0,      Case::kFault},
    {"S0 = limit + 4: guard word", 0x00, kLimit + 4, 0,      Case::kFault},
    {"S0 = limit + 5",             0x00, kLimit + 5, 0,      Case::kFault},
    {"target past the limit",      0x88, kStack,     kLimit + 1, Case::kFault},
    {"target at the limit",        0x00, kStack,     kLimit, Case::kTaken},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(0x3A, c.cond);
    m.S[kSP] = c.sp;
    // Above the limit the guard bytes are left as they are, since those cases need them unchanged.
    if (c.sp <= kLimit) SetWord(c.sp, c.word);
    m.S[kCounterA] = 3;
    const uint32_t exitCode = RunMachine(m);
    switch (c.outcome) {
      case Case::kTaken:
        ExpectTaken(exitCode, c.word);
        // The reverse of a call: the word is read at S0 itself and S0 then drops by 4.
        EXPECT_EQ(m.S[kSP], c.sp - 4);
        break;
      case Case::kNotTaken:
        ExpectNotTaken(exitCode);
        EXPECT_EQ(m.S[kSP], c.sp);
        break;
      case Case::kFault:
        ExpectFault(exitCode);
        EXPECT_EQ(m.S[kSP], c.sp);
        // With conditions 0x08 and 0x88 a counter would have been lowered if the condition had
        // been looked at before the fault.
        EXPECT_EQ(m.S[kCounterA], 3u);
        break;
    }
  }
}

TEST_F(BranchTest, CallAndReturnRoundTrip) {
  Code code;
  Emit(code, 0xBA, 0, 0, 0x40);  // 32: call 0x40
  EmitHalt(code);                // 36
  // Code starts at address 32, so 32 bytes of body bring the next instruction to 0x40, the target
  // of the call.
  code.bytes.resize(0x40 - 32, 0);
  Emit(code, 0xE8, 0, 5, 0x77);   // 0x40: r5 = 0x77
  EmitOperand(code, 0x3A, 0x00);  // 0x46: return
  enc::Header h;
  h.initialSp = 0x80;
  // Needed for the stack: the body is 40 bytes, which alone would give a limit of (40 + 43) & ~3 =
  // 0x50, and the call's slot at 0x84 would fault.
  h.minMemory = 0x100;
  ASSERT_EQ(LoadAndRun(code, h), 0u);
  EXPECT_EQ(m.S[kSavedPC], 36u);
  EXPECT_EQ(m.R[5], 0x77u);
  EXPECT_EQ(m.S[kSP], 0x80u);
  // Returning does not erase the slot; the return address stays in memory above S0.
  EXPECT_EQ(Word(0x84), 36u);
}

// Trap 9 is reached only if all three branches behave. With L = 0 the target is P + 4, just past
// the 2-byte instruction that follows, so a wrong decision lands on a halt and exits with 0.
TEST_F(BranchTest, FlagsWrittenThroughS1AreWhatConditionsSee) {
  Code code;
  Emit(code, 0xE8, 0, 1, 0x0040);  // previous ZF only
  Emit(code, 0x05, kFlags, 1);     // S1 = r1
  Emit(code, 0x39, 6, 0);          // ZF = 1: not taken
  Emit(code, 0x39, 14, 0);         // previous ZF = 1: skips the halt
  EmitHalt(code);
  // Testing the flags must not shift or clear them, or this second branch would fall into the
  // halt.
  Emit(code, 0x39, 14, 0);  // the same flags again: skips the next halt
  EmitHalt(code);
  test::EmitTrap(code, 9);
  ASSERT_EQ(LoadAndRun(code), 9u);
  EXPECT_EQ(m.S[kFlags], 0x40u);
}

// H holds the condition and L the destination, R7. No branch is involved, so the code is a plain
// image with a halt behind the move instead of the Prepare layout.
TEST_F(BranchTest, ConditionalMoves) {
  struct Case {
    const char* name;
    uint8_t opcode;
    unsigned cond;
    uint32_t imm, s1, s14;
    uint32_t r7, s14After;  // R7 is 0xEEEEEEEE before
  };
  // No case moves this value, so finding it afterwards proves that R7 was not written.
  constexpr uint32_t kOld = 0xEEEEEEEE;
  // clang-format off
  const Case cases[] = {
    {"clear",                  0x68, 0,  0,          0,       9, 0,          9},
    {"clear, never",           0x68, 1,  0,          0,       9, kOld,       9},
    {"imm16 sign-extended",    0xA8, 0,  0xFFFF,     0,       9, 0xFFFFFFFF, 9},
    {"imm16 positive",         0xA8, 0,  0x7FFF,     0,       9, 0x7FFF,     9},
    {"imm32",                  0xE8, 0,  0x89ABCDEF, 0,       9, 0x89ABCDEF, 9},
    {"ZF = 1 holds",           0xE8, 6,  5,          1u << 14, 9, 5,          9},
    {"ZF = 1 fails",           0xE8, 6,  5,          0,       9, kOld,       9},
    {"previous ZF = 0",        0xA8, 15, 5,          1u << 14, 9, 5,          9},
    {"counter 2 -> 1 moves",   0xE8, 8,  5,          0,       2, 5,          1},
    {"counter 1 -> 0 stays",   0xE8, 8,  5,          0,       1, kOld,       0},
    {"counter 0 wraps, moves", 0x68, 8,  0,          0,       0, 0,          0xFFFFFFFF},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Code code;
    Emit(code, c.opcode, c.cond, 7, c.imm);
    EmitHalt(code);
    Load(code);
    m.R[7] = kOld;
    m.S[kFlags] = c.s1;
    m.S[kCounterA] = c.s14;
    ASSERT_EQ(RunMachine(m), 0u);
    // The 2-byte halt ends the code, and the run stops on it whether or not the move took place.
    EXPECT_EQ(m.S[kSavedPC], code.Here() - 2);
    EXPECT_EQ(m.R[7], c.r7);
    // A failed move still uses up a count: from 1 the counter goes to 0 and R7 keeps its old
    // value.
    EXPECT_EQ(m.S[kCounterA], c.s14After);
    EXPECT_EQ(m.S[kFlags], c.s1);
  }
}

}  // namespace
}  // namespace zek
