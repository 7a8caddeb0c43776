// Shifts, rotates, conditional negate and the stack-pointer operations, in the register forms and
// the selector forms.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/machine.h"
#include "exec/flags.h"
#include "exec/run.h"
#include "support/alu_util.h"

namespace zek {
namespace {

using test::AfterFirst;
using test::kS1High;
using test::LoadOne;
using test::S1After;
using test::SetWord;
using test::Word;

struct BitCase {
  const char* name;
  unsigned op;  // 8..15
  uint32_t d, n;
  uint32_t cf;  // CF before
  uint32_t r;
  uint8_t now;  // new flag byte
};

// clang-format off
const BitCase kBitCases[] = {
  {"cneg_odd",             8, 5,          1,          0, 0xFFFFFFFB, 0x93},
  {"cneg_low_nibble_zero", 8, 0x10,       1,          0, 0xFFFFFFF0, 0x87},
  {"cneg_zero",            8, 0,          1,          1, 0,          0x46},
  {"cneg_most_negative",   8, 0x80000000, 1,          0, 0x80000000, 0x87},
  {"cneg_only_bit0",       8, 1,          0x80000001, 0, 0xFFFFFFFF, 0x97},
  {"cneg_even",            8, 7,          2,          1, 7,          0x46},
  {"sar_fills_sign",       9, 0x80000000, 31,         0, 0xFFFFFFFF, 0x86},
  {"sar_last_out",         9, 0x00000006, 2,          0, 0x00000001, 0x03},
  {"shr_by_31",           11, 0x80000000, 31,         1, 0x00000001, 0x02},
  {"shr_last_out",        11, 0x12345678, 4,          0, 0x01234567, 0x03},
  {"shl_by_1_to_zero",    10, 0x80000000, 1,          0, 0,          0x47},
  {"shl_by_31",           10, 0x00000003, 31,         0, 0x80000000, 0x87},
  {"shl_by_0",            10, 0x12345678, 0,          0, 0x12345678, 0x83},
  {"shl_by_32",           10, 0x12345678, 32,         1, 0x12345678, 0x46},
  {"shl_by_33",           10, 0x12345678, 33,         1, 0x12345678, 0x02},
  {"sar_by_64",            9, 0x80000000, 64,         0, 0x80000000, 0x02},
  {"shr_by_all_ones",     11, 0x80000000, 0xFFFFFFFF, 0, 0x80000000, 0x82},
  {"rol_by_33",           12, 0x80000001, 33,         0, 0x00000003, 0x03},
  {"rol_by_1",            12, 0x80000001, 1,          0, 0x00000003, 0x03},
  {"rol_by_0_clears_cf",  12, 0x00000001, 0,          1, 0x00000001, 0x46},
  {"ror_by_32",           13, 0x80000001, 32,         1, 0x80000001, 0x46},
  {"ror_by_1",            13, 0x00000001, 1,          0, 0x80000000, 0x03},
  {"ror_pf_of_count",     13, 0x00000010, 3,          0, 0x00000002, 0x06},
  {"rcl_by_1",            14, 0x80000000, 1,          1, 0x00000001, 0x87},
  {"rcl_by_0",            14, 0x12345678, 0,          1, 0x12345678, 0x83},
  {"rcl_by_32_steps_back",14, 0x00000002, 32,         1, 0x80000001, 0x46},
  {"rcl_by_33_no_change", 14, 0x00000002, 33,         1, 0x00000002, 0x03},
  {"rcl_by_64",           14, 0x00000002, 64,         1, 0x80000001, 0x02},
  {"rcl_by_31",           14, 0x00000001, 31,         0, 0x80000000, 0x86},
  {"rcr_by_1",            15, 0x00000001, 1,          0, 0x00000000, 0x87},
  {"rcr_by_32_steps_back",15, 0x00000000, 32,         1, 0x00000001, 0x46},
  {"rcr_by_31",           15, 0x80000000, 31,         1, 0x00000003, 0x86},
  {"rcr_by_all_ones",     15, 0x00000001, 0xFFFFFFFF, 0, 0x00000008, 0x82},
};
// clang-format on

// One bit operation through one opcode; h, l and imm follow the form.
void RunBitCase(MachineState& m, const BitCase& c, uint8_t op) {
  const bool selector = op >= 0x69;
  const uint32_t imm = op == 0xA9 ? c.n & 0xFFFF : c.n;
  ASSERT_TRUE(LoadOne(m, op, selector ? c.op : 3, selector ? 3 : 4, imm));
  m.R[3] = c.d;
  if (!selector) m.R[4] = c.n;
  // OF and other flags set before must not leak into the new byte.
  const uint32_t before = kS1High | 0x0800 | (c.cf << 8) | 0x5A;
  m.S[kFlags] = before;
  EXPECT_EQ(RunMachine(m), 0u);
  EXPECT_EQ(m.S[kSavedPC], AfterFirst(op));
  EXPECT_EQ(m.R[3], c.r);
  EXPECT_EQ(m.S[kFlags], S1After(before, c.now));
  if (!selector) {
    EXPECT_EQ(m.R[4], c.n) << "count register changed";
  }
}

// The register forms and the selector forms run the same operation on the same inputs; 0x69
// takes only the count 1 and 0xA9 only counts that a sign-extended imm16 can give.
TEST(BitOperations, RegisterAndSelectorFormsAgree) {
  MachineState& m = gMachine;
  for (const BitCase& c : kBitCases) {
    SCOPED_TRACE(c.name);
    RunBitCase(m, c, static_cast<uint8_t>(c.op));
    RunBitCase(m, c, 0xE9);
    if (static_cast<uint32_t>(static_cast<int16_t>(c.n)) == c.n) RunBitCase(m, c, 0xA9);
    if (c.n == 1) RunBitCase(m, c, 0x69);
  }
}

TEST(BitOperations, CountRegisterSameAsTargetUsesTheOldValue) {
  MachineState& m = gMachine;
  ASSERT_TRUE(LoadOne(m, 0x0A, 5, 5));  // shl R5, R5
  m.R[5] = 4;
  EXPECT_EQ(RunMachine(m), 0u);
  EXPECT_EQ(m.R[5], 64u);
}

TEST(BitOperations, SelectorNegateIsUnconditionalWithCountOne) {
  MachineState& m = gMachine;
  ASSERT_TRUE(LoadOne(m, 0x69, 8, 2));
  m.R[2] = 0xFFFFFFFE;  // the operand of 0x69 H = 8 is 1, not R[L]
  EXPECT_EQ(RunMachine(m), 0u);
  EXPECT_EQ(m.R[2], 2u);

  ASSERT_TRUE(LoadOne(m, 0xA9, 8, 2, 0xFFFE));  // an even immediate leaves it alone
  m.R[2] = 0xFFFFFFFE;
  EXPECT_EQ(RunMachine(m), 0u);
  EXPECT_EQ(m.R[2], 0xFFFFFFFEu);
  EXPECT_EQ(m.S[kFlags], S1After(0, 0x46));
}

// Stack-pointer arithmetic: 0x69 takes V from R[L], the immediate forms from the immediate.
TEST(StackPointer, CompareAddAndSubtractSetTrackedFlags) {
  MachineState& m = gMachine;
  struct Case {
    uint8_t op;
    unsigned h;
    uint32_t sp, v, spAfter;
    uint8_t now;
  };
  // clang-format off
  const Case cases[] = {
    {0xA9, 3, 0x100,      0x0008,     0xF8,       0x12},  // lowers by 8
    {0xA9, 3, 0x100,      0xFFF8,     0x108,      0x13},  // -8: raises by 8, borrow
    {0xE9, 2, 0x7FFFFFFC, 4,          0x80000000, 0x9E},  // signed overflow
    {0x69, 2, 0xFFFFFFFC, 4,          0,          0x57},  // carry out
    {0x69, 1, 5,          5,          5,          0x46},  // compare equal
    {0xE9, 1, 5,          6,          5,          0x97},  // compare below
    {0x69, 3, 0x80000000, 1,          0x7FFFFFFF, 0x1E},  // signed overflow of subtraction
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "op 0x" << unsigned{c.op} << " H " << c.h
                                    << " S0 " << c.sp << " V " << c.v);
    ASSERT_TRUE(LoadOne(m, c.op, c.h, 7, c.v));
    m.R[7] = c.op == 0x69 ? c.v : 0x1234;
    m.S[kSP] = c.sp;
    m.S[kFlags] = kS1High | 0x4D21;
    const uint32_t r7 = m.R[7];
    EXPECT_EQ(RunMachine(m), 0u);
    EXPECT_EQ(m.S[kSP], c.spAfter);
    EXPECT_EQ(m.R[7], r7);
    EXPECT_EQ(m.S[kFlags], S1After(kS1High | 0x4D21, c.now));
    EXPECT_EQ(m.S[kSavedPC], AfterFirst(c.op));
  }
}

TEST(Stack, PushThenPopCopiesTheValueAndRestoresS0) {
  MachineState& m = gMachine;
  enc::Code code;
  enc::Emit(code, 0x69, 0, 1);              // push R1
  enc::Emit(code, 0x69, 4, 2);              // pop R2
  enc::Emit(code, 0xE9, 0, 0, 0xCAFEF00D);  // push imm32; the next instruction is 6 bytes on
  enc::Emit(code, 0x69, 6, 3);              // peek R3
  enc::Emit(code, 0xFF, 0, 0);
  enc::Header header;
  header.minMemory = test::kSmallMemory;
  header.initialSp = 0x100;
  ASSERT_TRUE(test::LoadCode(m, code, header));
  m.R[1] = 0x11223344;
  m.S[kFlags] = kS1High | 0x4D21;
  EXPECT_EQ(RunMachine(m), 0u);
  EXPECT_EQ(m.S[kSavedPC], test::kFirst + 12);
  EXPECT_EQ(m.R[2], 0x11223344u);
  EXPECT_EQ(Word(m, 0x104), 0xCAFEF00Du);
  EXPECT_EQ(m.R[3], 0xCAFEF00Du);
  EXPECT_EQ(m.S[kSP], 0x104u);
  EXPECT_EQ(m.S[kFlags], kS1High | 0x4D21) << "stack transfers set no flags";
}

// A push tests the slot it writes (S0 + 4); pop, exchange with top and read top test S0. A fault
// leaves S2 past the instruction and changes nothing.
TEST(Stack, AccessesAtTheLimitWorkAndPastItFault) {
  MachineState& m = gMachine;
  struct Case {
    uint8_t op;
    unsigned h;
    int64_t spFromLimit;
    bool faults;
  };
  // clang-format off
  const Case cases[] = {
    {0x69, 0, -4, false}, {0x69, 0, -3, true},
    {0xA9, 0, -4, false}, {0xA9, 0, -3, true},
    {0xE9, 0, -4, false}, {0xE9, 0, -3, true},
    {0x69, 4,  0, false}, {0x69, 4,  1, true},
    {0x69, 5,  0, false}, {0x69, 5,  1, true},
    {0x69, 6,  0, false}, {0x69, 6,  1, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "op 0x" << unsigned{c.op} << " H " << c.h
                                    << std::dec << " S0 = limit + " << c.spFromLimit);
    ASSERT_TRUE(LoadOne(m, c.op, c.h, 9, 0x5555));
    const uint32_t limit = m.limit;
    const uint32_t sp = static_cast<uint32_t>(limit + c.spFromLimit);
    m.S[kSP] = sp;
    m.R[9] = 0x5555;
    m.S[kFlags] = kS1High | 0x4D21;
    EXPECT_EQ(RunMachine(m), 0u);
    EXPECT_EQ(m.S[kSavedPC], AfterFirst(c.op)) << "S2 is past the instruction either way";
    EXPECT_EQ(m.S[kFlags], kS1High | 0x4D21);
    if (c.faults) {
      EXPECT_EQ(m.S[kSP], sp);
      EXPECT_EQ(m.R[9], 0x5555u);
      EXPECT_EQ(Word(m, limit), 0xFFFFFFFFu);
      continue;
    }
    switch (c.h) {
      case 0:
        EXPECT_EQ(m.S[kSP], limit);
        EXPECT_EQ(Word(m, limit), 0x5555u);
        break;
      case 4:
        EXPECT_EQ(m.S[kSP], limit - 4);
        EXPECT_EQ(m.R[9], 0xFFFFFFFFu);  // guard bytes
        break;
      case 5:
        EXPECT_EQ(m.S[kSP], limit);
        EXPECT_EQ(m.R[9], 0xFFFFFFFFu);
        EXPECT_EQ(Word(m, limit), 0x5555u);
        break;
      default:
        EXPECT_EQ(m.S[kSP], limit);
        EXPECT_EQ(m.R[9], 0xFFFFFFFFu);
        break;
    }
  }
}

TEST(Stack, PopAtZeroWrapsS0) {
  MachineState& m = gMachine;
  ASSERT_TRUE(LoadOne(m, 0x69, 4, 1));
  m.S[kSP] = 0;
  EXPECT_EQ(RunMachine(m), 0u);
  EXPECT_EQ(m.R[1], 0x4B45005Au);  // the header's magic at address 0
  EXPECT_EQ(m.S[kSP], 0xFFFFFFFCu);
}

TEST(Stack, ExchangeStackPointerSwapsAndTwiceRestores) {
  MachineState& m = gMachine;
  ASSERT_TRUE(LoadOne(m, 0x69, 7, 4));
  m.R[4] = 0xABCD;
  m.S[kSP] = 0x40;
  ASSERT_EQ(RunMachine(m), 0u);
  EXPECT_EQ(m.R[4], 0x40u);
  EXPECT_EQ(m.S[kSP], 0xABCDu);

  enc::Code code;
  enc::Emit(code, 0x69, 7, 4);
  enc::Emit(code, 0x69, 7, 4);
  enc::Emit(code, 0xFF, 0, 0);
  ASSERT_TRUE(test::LoadCode(m, code));
  m.R[4] = 0xABCD;
  m.S[kSP] = 0x40;
  ASSERT_EQ(RunMachine(m), 0u);
  EXPECT_EQ(m.R[4], 0xABCDu);
  EXPECT_EQ(m.S[kSP], 0x40u);
}

// With an immediate the register-only operations 4..7 change nothing but the PC, even with a
// stack pointer that would fault.
TEST(Stack, ImmediateFormsOfRegisterOnlyOperationsDoNothing) {
  MachineState& m = gMachine;
  for (uint8_t op : {uint8_t{0xA9}, uint8_t{0xE9}}) {
    for (unsigned h = 4; h <= 7; ++h) {
      SCOPED_TRACE(testing::Message() << std::hex << "op 0x" << unsigned{op} << " H " << h);
      ASSERT_TRUE(LoadOne(m, op, h, 2, 0x10));
      m.R[2] = 0x77;
      m.S[kSP] = 0xFFFFFFF0;
      m.S[kFlags] = kS1High | 0x4D21;
      const auto before = test::Snapshot(m);
      EXPECT_EQ(RunMachine(m), 0u);
      EXPECT_EQ(m.S[kSavedPC], AfterFirst(op));
      for (unsigned i = 0; i < 16; ++i) {
        EXPECT_EQ(m.R[i], before.r[i]) << "R" << i;
        if (i != kSavedPC) {
          EXPECT_EQ(m.S[i], before.s[i]) << "S" << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zek
