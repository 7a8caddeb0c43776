// Traps: loading R0, exits to the host, handlers from the trap table, and every way a trap can
// fault.
#include <gtest/gtest.h>

#include <cstdint>

#include "asm/encoder.h"
#include "core/machine.h"
#include "exec/run.h"
#include "support/run_util.h"

namespace zek {
namespace {

using enc::Code;
using enc::Emit;
using enc::EmitOperand;
using test::EmitHalt;

constexpr uint32_t kLimit = 0x1028;   // minimum memory 0x1000
constexpr uint32_t kTable = 0x400;    // trap table base used by most cases
constexpr uint32_t kHandler = 0x900;  // holds a halt
constexpr uint32_t kStack = 0x800;

class TrapTest : public test::MachineTest {
 protected:
  // Loads `code` (at 32) into memory filled with halts beyond it.
  void LoadWithHalts(const Code& code) {
    enc::Header h;
    h.minMemory = 0x1000;
    Load(code, h);
    ASSERT_EQ(m.limit, kLimit);
    FillWithHalts(code.Here());
    for (uint32_t a = kTable; a < kTable + 1024; a += 4) SetWord(a, 0);
    m.S[kSP] = kStack;
  }
};

TEST_F(TrapTest, LoadsR0AndExitsWithTheTrapNumberWithoutATable) {
  struct Case {
    uint8_t opcode;
    uint8_t number;
    uint32_t imm;
    uint32_t r0;  // R0 is 0x12345678 before
    uint32_t savedPc;
  };
  // clang-format off
  const Case cases[] = {
    {0x3E, 1,   0,          0x12345678, 34},
    {0x7E, 2,   0,          0,          34},
    {0xBE, 255, 0xFFFF,     0xFFFFFFFF, 36},
    {0xBE, 3,   0x7FFF,     0x7FFF,     36},
    {0xFE, 3,   1,          1,          38},
    {0xFE, 0,   0xCAFEBABE, 0xCAFEBABE, 38},  // trap 0: exit code 0 ends the run
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << unsigned{c.opcode} << " trap " << unsigned{c.number});
    Code code;
    EmitOperand(code, c.opcode, c.number, c.imm);
    LoadWithHalts(code);
    m.R[0] = 0x12345678;
    m.S[kFlags] = 0xFFFF5A5A;
    EXPECT_EQ(RunMachine(m), c.number);
    EXPECT_EQ(m.R[0], c.r0);
    EXPECT_EQ(m.S[kSavedPC], c.savedPc);
    EXPECT_EQ(m.S[kSP], kStack);
    EXPECT_EQ(m.S[kFlags], 0xFFFF5A5Au);
  }
}

TEST_F(TrapTest, TableLookupAndItsFaults) {
  struct Case {
    const char* name;
    uint8_t number;
    uint32_t table;    // S3
    uint32_t handler;  // stored as entry `number` when the entry lies in memory
    uint32_t sp;
    enum { kEnters, kExits, kFaults } outcome;
  };
  // Trap 0xBE at 32, N = 36.
  // clang-format off
  const Case cases[] = {
    {"entry 0 goes to the host",          5,   kTable,        0,          kStack,     Case::kExits},
    {"entry set: handled",                5,   kTable,        kHandler,   kStack,     Case::kEnters},
    {"handler at the limit",              6,   kTable,        kLimit,     kStack,     Case::kEnters},
    {"handler past the limit",            6,   kTable,        kLimit + 1, kStack,     Case::kFaults},
    {"entry at the limit",                1,   kLimit - 4,    kHandler,   kStack,     Case::kEnters},
    {"entry past the limit",              2,   kLimit - 4,    0,          kStack,     Case::kFaults},
    {"table address wraps to 8",          4,   0xFFFFFFF8,    0,          kStack,     Case::kExits},
    {"push at the limit",                 5,   kTable,        kHandler,   kLimit - 4, Case::kEnters},
    {"push past the limit",               5,   kTable,        kHandler,   kLimit - 3, Case::kFaults},
    {"push wraps past the top",           5,   kTable,        kHandler,   0xFFFFFFF0, Case::kFaults},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Code code;
    EmitOperand(code, 0xBE, c.number, 0x0042);
    LoadWithHalts(code);
    const uint32_t entry = c.table + 4 * c.number;
    if (entry <= kLimit && c.handler) SetWord(entry, c.handler);
    m.S[kTrapBase] = c.table;
    m.S[kSP] = c.sp;
    m.S[kFlags] = 0x4242;
    const uint32_t guardBefore = Word(kLimit);
    const uint32_t exitCode = RunMachine(m);
    EXPECT_EQ(m.R[0], 0x42u);  // loaded on every way out
    EXPECT_EQ(m.S[kFlags], 0x4242u);
    switch (c.outcome) {
      case Case::kEnters:
        EXPECT_EQ(exitCode, 0u);
        EXPECT_EQ(m.S[kSavedPC], c.handler);
        EXPECT_EQ(m.S[kSP], c.sp + 4);
        EXPECT_EQ(Word(c.sp + 4), 36u);
        break;
      case Case::kExits:
        EXPECT_EQ(exitCode, c.number);
        EXPECT_EQ(m.S[kSavedPC], 36u);
        EXPECT_EQ(m.S[kSP], c.sp);
        break;
      case Case::kFaults:
        EXPECT_EQ(exitCode, 0u);
        EXPECT_EQ(m.S[kSavedPC], 36u);
        EXPECT_EQ(m.S[kSP], c.sp);
        EXPECT_EQ(Word(kLimit), guardBefore);
        break;
    }
  }
}

TEST_F(TrapTest, HandlerReturnsPastTheTrapWithR0ClearedAndTheStackRestored) {
  Code code;
  Emit(code, 0x05, kTrapBase, 1);  // 32: S3 = r1
  EmitOperand(code, 0x7E, 3);      // 34: R0 = 0, trap 3, handled in the machine
  Emit(code, 0x00, 6, 0);          // 36: r6 = r0
  EmitHalt(code);                  // 38
  const uint32_t handler = code.Here();
  Emit(code, 0xE8, 0, 7, 0x99);   // r7 = 0x99
  EmitOperand(code, 0x3E, 200);   // trap 200: no handler, goes to the host
  EmitOperand(code, 0x3A, 0x00);  // return
  LoadWithHalts(code);
  SetWord(kTable + 4 * 3, handler);
  m.R[0] = 0x5555;
  m.R[1] = kTable;
  EXPECT_EQ(RunMachine(m), 200u);  // the host sees only the inner trap
  EXPECT_EQ(m.S[kSP], kStack + 4);
  EXPECT_EQ(Word(kStack + 4), 36u);
  EXPECT_EQ(RunMachine(m), 0u);
  EXPECT_EQ(m.S[kSavedPC], 38u);
  EXPECT_EQ(m.R[6], 0u);
  EXPECT_EQ(m.R[7], 0x99u);
  EXPECT_EQ(m.S[kSP], kStack);
}

}  // namespace
}  // namespace zek
