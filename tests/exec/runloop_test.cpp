// The execution loop: undefined opcodes, the halt, the PC each kind of exit leaves in S2, reading
// and writing S2, and running off the end of memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "asm/encoder.h"
#include "core/machine.h"
#include "exec/run.h"
#include "isa/isa.h"
#include "support/run_util.h"

namespace zek {
namespace {

using enc::Code;
using enc::Emit;
using enc::EmitOperand;
using test::EmitHalt;
using test::EmitLoadConst;
using test::EmitTrap;

using RunLoopTest = test::MachineTest;

static_assert(CountFamily(Family::Undefined) == 63);

TEST_F(RunLoopTest, UndefinedOpcodesAdvanceTwoAndChangeNothing) {
  for (unsigned op = 0; op < 256; ++op) {
    if (kOpTable[op].family != Family::Undefined) continue;
    SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << op);
    Code code;
    EmitOperand(code, static_cast<uint8_t>(op), 0xFF);
    for (int i = 0; i < 4; ++i) EmitHalt(code);  // a 4- or 6-byte advance would halt further on
    Load(code);
    for (unsigned r = 0; r < 16; ++r) m.R[r] = 0x1000 + r;
    m.S[kFlags] = 0xABCD1234;
    ASSERT_EQ(RunMachine(m), 0u);
    EXPECT_EQ(m.S[kSavedPC], 34u);
    for (unsigned r = 0; r < 16; ++r) EXPECT_EQ(m.R[r], 0x1000 + r);
    EXPECT_EQ(m.S[kFlags], 0xABCD1234u);
  }
  // Among them the ones in the 4- and 6-byte rows.
  EXPECT_EQ(kOpTable[0xA6].family, Family::Undefined);
  EXPECT_EQ(kOpTable[0xF0].family, Family::Undefined);
}

TEST_F(RunLoopTest, HaltStaysAtItselfAndStaysHalted) {
  Code code;
  Emit(code, 0x00, 1, 2);
  EmitHalt(code);
  Load(code);
  m.R[2] = 9;
  EXPECT_EQ(RunMachine(m), 0u);
  EXPECT_EQ(m.S[kSavedPC], 34u);
  EXPECT_EQ(m.R[1], 9u);
  EXPECT_EQ(RunMachine(m), 0u);  // resuming a halt halts again
  EXPECT_EQ(m.S[kSavedPC], 34u);
}

TEST_F(RunLoopTest, SavedPcAfterEachKindOfExit) {
  struct Case {
    const char* name;
    void (*emit)(Code&);  // the program after one leading 2-byte mov at 32
    uint32_t exitCode;
    uint32_t savedPc;
  };
  // clang-format off
  const Case cases[] = {
    {"halt",                [](Code& c) { EmitHalt(c); },                              0,  34},
    {"trap 2-byte",         [](Code& c) { EmitTrap(c, 9); },                           9,  36},
    {"trap 4-byte",         [](Code& c) { EmitOperand(c, 0xBE, 200, 1); },             200, 38},
    {"trap 6-byte",         [](Code& c) { EmitOperand(c, 0xFE, 3, 1); },               3,  40},
    {"trap 0",              [](Code& c) { EmitOperand(c, 0x7E, 0); },                  0,  36},
    {"load fault",          [](Code& c) { Emit(c, 0xC0, 1, 0, 0xFFFFFFF0u); },         0,  34},
    {"jump fault",          [](Code& c) { EmitOperand(c, 0xF8, 0x00, 0x10000); },      0,  40},
    {"jump to limit + 1",   [](Code& c) { EmitOperand(c, 0xB8, 0x00, 0x65); },         0,  38},
    {"jump to the limit",   [](Code& c) { EmitOperand(c, 0xB8, 0x00, 0x64); },         0,  0x64},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Code code;
    Emit(code, 0x00, 0, 0);
    c.emit(code);
    enc::Header h;
    h.minMemory = 0x3A;  // limit (0x3A + 43) & ~3 = 0x64
    Load(code, h);
    ASSERT_EQ(m.limit, 0x64u);
    EXPECT_EQ(RunMachine(m), c.exitCode);
    EXPECT_EQ(m.S[kSavedPC], c.savedPc);
  }
}

TEST_F(RunLoopTest, ResumingAfterATrapContinuesWithTheNextInstruction) {
  Code code;
  EmitOperand(code, 0xFE, 3, 0x11);  // 32: exit 3
  EmitOperand(code, 0xBE, 1, 0x22);  // 38: exit 1
  EmitHalt(code);                    // 42
  Load(code);
  EXPECT_EQ(RunMachine(m), 3u);
  EXPECT_EQ(m.S[kSavedPC], 38u);
  EXPECT_EQ(m.R[0], 0x11u);
  EXPECT_EQ(RunMachine(m), 1u);
  EXPECT_EQ(m.R[0], 0x22u);
  EXPECT_EQ(RunMachine(m), 0u);
  EXPECT_EQ(m.S[kSavedPC], 42u);
}

TEST_F(RunLoopTest, SavedPcReadsAsWhereTheRunBeganAndWritingItDoesNotJump) {
  Code code;
  Emit(code, 0x04, 1, kSavedPC);  // 32: r1 = S2
  EmitLoadConst(code, 5, 0x40);   // 34
  Emit(code, 0x05, kSavedPC, 5);  // 40: S2 = 0x40, no jump
  EmitTrap(code, 7);              // 42: exit 7, S2 = 44
  Emit(code, 0x04, 2, kSavedPC);  // 44: r2 = S2 as resumed
  Emit(code, 0x04, 3, kSavedPC);  // 46: the same later in the run
  EmitHalt(code);                 // 48
  Load(code);
  EXPECT_EQ(RunMachine(m), 7u);
  EXPECT_EQ(m.R[1], 32u);         // the initial PC
  EXPECT_EQ(m.S[kSavedPC], 44u);  // past the trap, not the stored 0x40
  EXPECT_EQ(RunMachine(m), 0u);
  EXPECT_EQ(m.R[2], 44u);
  EXPECT_EQ(m.R[3], 44u);
  EXPECT_EQ(m.S[kSavedPC], 48u);
}

TEST_F(RunLoopTest, RunningPastTheBodyHaltsInTheGuardArea) {
  Code code;
  Emit(code, 0x00, 1, 2);  // and no halt: zero bytes are movs up to the guard area
  Load(code);
  EXPECT_EQ(RunMachine(m), 0u);
  EXPECT_EQ(m.S[kSavedPC], m.limit);
}

TEST_F(RunLoopTest, CodeStoredOverTheFirstGuardBytesStillEndsInAHalt) {
  // A word stored at the limit turns limit..limit+3 into two movs; the halt follows at limit + 4.
  Code code;
  EmitLoadConst(code, 1, 0);  // 32
  Emit(code, 0x04, 2, 0);     // 38: r2 = S0, which the test sets to the limit
  Emit(code, 0x44, 1, 2);     // 40: word[limit] = 0
  Emit(code, 0x78, 0, 2);     // 42: jump to the limit
  Load(code);
  m.S[kSP] = m.limit;
  EXPECT_EQ(RunMachine(m), 0u);
  EXPECT_EQ(m.S[kSavedPC], m.limit + 4);
}

}  // namespace
}  // namespace zek
