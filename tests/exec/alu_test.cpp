// Integer arithmetic and logic: every AluOp in every form, small-constant adds, the products and
// the unsigned ordering.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/machine.h"
#include "exec/flags.h"
#include "exec/run.h"
#include "support/alu_util.h"

namespace zek {
namespace {

using test::AfterFirst;
using test::kFirst;
using test::kS1High;
using test::LoadOne;
using test::S1After;
using test::SetWord;
using test::Word;

constexpr int kFlagsUntouched = -1;
constexpr uint32_t kData = 0x80;  // a data word well below the limit

struct AluCase {
  const char* name;
  unsigned k;      // AluOp
  uint32_t d, s;   // destination and source before
  uint32_t flags;  // S1 bits 15..0 before (bits 31..16 are kS1High)
  uint32_t r;      // destination after (d again for test and compare)
  int now;         // new flag byte, or kFlagsUntouched
};

// clang-format off
const AluCase kAluCases[] = {
  {"add_signed_overflow",  0, 0x7FFFFFFF, 1,          0x0000, 0x80000000, 0x9E},
  {"add_carry_and_zero",   0, 0x80000000, 0x80000000, 0x0000, 0,          0x4F},
  {"adc_carry_in",         1, 0xFFFFFFFF, 0,          0x0100, 0,          0x57},
  {"adc_without_carry",    1, 0xFFFFFFFF, 0,          0x0000, 0xFFFFFFFF, 0x86},
  {"sub_borrow",           2, 0,          1,          0x0000, 0xFFFFFFFF, 0x97},
  {"sub_signed_overflow",  2, 0x80000000, 1,          0x5A33, 0x7FFFFFFF, 0x1E},
  {"sbb_borrow_in",        3, 0,          0xFFFFFFFF, 0x0100, 0,          0x57},
  {"sbb_without_borrow",   3, 5,          3,          0x0000, 2,          0x02},
  {"and_clears_cf_and_of", 4, 0xF0F0F0F0, 0x0FF00FF0, 0x0911, 0x00F000F0, 0x06},
  {"or_sign",              5, 0x80000000, 1,          0x0900, 0x80000001, 0x82},
  {"xor_zero",             6, 0x12345678, 0x12345678, 0x0000, 0,          0x46},
  {"test_writes_nothing",  7, 0x80000000, 0xFFFFFFFF, 0x0100, 0x80000000, 0x86},
  {"cmp_equal",            8, 5,          5,          0x0000, 5,          0x46},
  {"cmp_below",            8, 1,          2,          0x0000, 1,          0x97},
  {"mul_carries_out",      9, 0x10000,    0x10000,    0x0000, 0,          0x4F},
  {"mul_minus_one_square", 9, 0xFFFFFFFF, 0xFFFFFFFF, 0x0900, 1,          0x02},
  {"mul_two_to_the_31",    9, 0x8000,     0x10000,    0x0000, 0x80000000, 0x8F},
  {"mul_minus_2_to_31",    9, 0xFFFFFFFE, 0x40000000, 0x0000, 0x80000000, 0x86},
  {"div_quotient",        10, 3,          10,         0x4D21, 3,          kFlagsUntouched},
  {"div_by_zero_is_one",  10, 0,          7,          0x4D21, 7,          kFlagsUntouched},
  {"div_zero_by_zero",    10, 0,          0,          0x0100, 0,          kFlagsUntouched},
  {"div_unsigned",        10, 0xFFFFFFFF, 0xFFFFFFFE, 0x0000, 0,          kFlagsUntouched},
  {"div_large_divisor",   10, 0x80000000, 0xFFFFFFFF, 0x0000, 1,          kFlagsUntouched},
};
// clang-format on

enum class Place { kRegister, kMemoryDestination, kMemorySource, kImmediate };

struct Form {
  uint8_t base;  // opcode for k = 0
  Place place;
  uint32_t imm;  // displacement (or the immediate itself for kImmediate)
};

// Every form of the AluOps; displacements make R[L] differ from the address, one by wrapping.
// clang-format off
const Form kForms[] = {
  {0x10, Place::kRegister,          0},
  {0x50, Place::kMemoryDestination, 0},
  {0x51, Place::kMemorySource,      0},
  {0x90, Place::kMemoryDestination, 0xFFF8},
  {0x91, Place::kMemorySource,      0x0010},
  {0xD0, Place::kMemoryDestination, 0x00001000},
  {0xD1, Place::kMemorySource,      0xFFFFFF00},
  {0xAA, Place::kImmediate,         0},
  {0xEA, Place::kImmediate,         0},
};
// clang-format on

uint32_t Displacement(const Form& f) {
  if (f.base >= 0xC0) return f.imm;
  if (f.base >= 0x80) return static_cast<uint32_t>(static_cast<int16_t>(f.imm));
  return 0;
}

// Runs one case in one form with H = 1, L = 2 (register and memory forms) or L = 1 (immediates).
// Returns false when the case cannot be expressed in the form (a source outside simm16).
bool RunCase(MachineState& m, const AluCase& c, const Form& f, uint32_t& result) {
  const uint8_t op = static_cast<uint8_t>(f.base + (f.place == Place::kImmediate ? 0 : 2 * c.k));
  if (f.place == Place::kImmediate) {
    if (op == 0xAA && static_cast<uint32_t>(static_cast<int16_t>(c.s)) != c.s) return false;
    EXPECT_TRUE(LoadOne(m, op, c.k, 1, c.s));
    m.R[1] = c.d;
  } else {
    EXPECT_TRUE(LoadOne(m, op, 1, 2, f.imm));
    m.R[2] = kData - Displacement(f);
    if (f.place == Place::kRegister) {
      m.R[1] = c.d;
      m.R[2] = c.s;
    } else if (f.place == Place::kMemoryDestination) {
      SetWord(m, kData, c.d);
      m.R[1] = c.s;
    } else {
      m.R[1] = c.d;
      SetWord(m, kData, c.s);
    }
  }
  m.S[kFlags] = kS1High | c.flags;
  const uint32_t r2 = m.R[2];
  const uint32_t memoryBefore = Word(m, kData);
  EXPECT_EQ(RunMachine(m), 0u);
  EXPECT_EQ(m.S[kSavedPC], AfterFirst(op));
  if (f.place == Place::kMemoryDestination) {
    result = Word(m, kData);
    EXPECT_EQ(m.R[1], c.s) << "register source changed";
  } else {
    result = m.R[1];
    EXPECT_EQ(Word(m, kData), memoryBefore) << "memory changed";
  }
  if (f.place != Place::kImmediate) {
    EXPECT_EQ(m.R[2], r2) << "address or source changed";
  }
  return true;
}

TEST(AluOps, EveryOperationGivesTheSameResultAndFlagsInEveryForm) {
  MachineState& m = gMachine;
  for (const AluCase& c : kAluCases) {
    for (const Form& f : kForms) {
      SCOPED_TRACE(testing::Message() << c.name << " base 0x" << std::hex << unsigned{f.base});
      uint32_t result = 0;
      if (!RunCase(m, c, f, result)) continue;
      EXPECT_EQ(result, c.r);
      const uint32_t before = kS1High | c.flags;
      EXPECT_EQ(m.S[kFlags],
                c.now == kFlagsUntouched ? before : S1After(before, static_cast<uint8_t>(c.now)));
    }
  }
}

// A memory operand may start at the limit (covering guard bytes) but not one byte above it; a
// faulting instruction changes nothing and leaves S2 at itself.
TEST(AluOps, MemoryOperandAtTheLimitWorksAndAboveItFaults) {
  MachineState& m = gMachine;
  struct Case {
    uint8_t op;
    uint32_t imm;
    int64_t offsetFromLimit;  // where a lands; 1 faults
  };
  // clang-format off
  const Case cases[] = {
    {0x50, 0,          0}, {0x50, 0,          1},
    {0x51, 0,          0}, {0x51, 0,          1},
    {0x90, 0xFFF8,     0}, {0x90, 0x0001,     1},
    {0x91, 0x7FFF,     0}, {0x91, 0x8000,     1},
    {0xD0, 0xFFFFFFF0, 0}, {0xD0, 0x00010000, 1},
    {0xD1, 0x00000001, 0}, {0xD1, 0x80000000, 1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << "op 0x" << unsigned{c.op} << " offset " << c.offsetFromLimit);
    ASSERT_TRUE(LoadOne(m, c.op, 1, 2, c.imm));
    const uint32_t limit = m.limit;
    const Form form{static_cast<uint8_t>(c.op & 0xC1), Place::kMemorySource, c.imm};
    m.R[1] = 1;
    m.R[2] = static_cast<uint32_t>(limit + c.offsetFromLimit) - Displacement(form);
    m.S[kFlags] = kS1High | 0x1234;
    const auto before = test::Snapshot(m);
    const uint32_t word = Word(m, limit);
    EXPECT_EQ(RunMachine(m), 0u);
    if (c.offsetFromLimit == 0) {
      EXPECT_EQ(word, 0xFFFFFFFFu) << "guard bytes";
      EXPECT_EQ(m.S[kSavedPC], AfterFirst(c.op));
      // 0xFFFFFFFF + 1: the register or the word becomes 0 with CF and ZF.
      if (c.op & 1) {
        EXPECT_EQ(m.R[1], 0u);
      } else {
        EXPECT_EQ(Word(m, limit), 0u);
      }
      EXPECT_EQ(m.S[kFlags], S1After(kS1High | 0x1234, 0x57));
    } else {
      EXPECT_EQ(m.S[kSavedPC], kFirst) << "S2 stays at the faulting instruction";
      EXPECT_EQ(m.R[1], before.r[1]);
      EXPECT_EQ(m.R[2], before.r[2]);
      EXPECT_EQ(m.S[kFlags], before.s[kFlags]);
      EXPECT_EQ(Word(m, limit), word);
    }
  }
}

TEST(AluOps, AddressesWrapAroundZero) {
  MachineState& m = gMachine;
  // R[L] = 0xFFFFFFFF with displacement 1 reaches address 0, the header's magic.
  ASSERT_TRUE(LoadOne(m, 0x91, 1, 2, 1));
  m.R[2] = 0xFFFFFFFF;
  EXPECT_EQ(RunMachine(m), 0u);
  EXPECT_EQ(m.S[kSavedPC], AfterFirst(0x91));
  EXPECT_EQ(m.R[1], 0x4B45005Au);  // "Z\0EK"

  // R[L] = 0 with displacement -1 wraps to 0xFFFFFFFF and faults.
  ASSERT_TRUE(LoadOne(m, 0x91, 1, 2, 0xFFFF));
  m.R[1] = 7;
  EXPECT_EQ(RunMachine(m), 0u);
  EXPECT_EQ(m.S[kSavedPC], kFirst);
  EXPECT_EQ(m.R[1], 7u);
}

TEST(AluOps, MemoryDestinationWithHEqualLUsesTheAddressAsSource) {
  MachineState& m = gMachine;
  ASSERT_TRUE(LoadOne(m, 0x50, 1, 1));
  m.R[1] = 0x100;
  SetWord(m, 0x100, 5);
  EXPECT_EQ(RunMachine(m), 0u);
  EXPECT_EQ(Word(m, 0x100), 0x105u);
  EXPECT_EQ(m.R[1], 0x100u);
}

TEST(AluOps, ImmediateSelectorsAboveTenAdd) {
  MachineState& m = gMachine;
  struct Case {
    uint8_t op;
    unsigned h;
    uint32_t d, imm, r;
  };
  // clang-format off
  const Case cases[] = {
    {0xAA, 11, 3, 0xFFFF,     2},           // imm16 sign-extended: adds -1
    {0xAA, 12, 3, 0x0001,     4},
    {0xAA, 15, 3, 0x7FFF,     0x8002},
    {0xEA, 13, 3, 0x0000FFFF, 0x00010002},  // imm32 taken whole
    {0xEA, 14, 3, 0xFFFFFFFF, 2},
    {0xAA, 10, 3, 10,         3},           // divide: 10 / 3
    {0xAA, 10, 0, 10,         10},          // divide by 0 counts as 1
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "H " << c.h << " imm " << c.imm);
    ASSERT_TRUE(LoadOne(m, c.op, c.h, 4, c.imm));
    m.R[4] = c.d;
    EXPECT_EQ(RunMachine(m), 0u);
    EXPECT_EQ(m.R[4], c.r);
    EXPECT_EQ(m.S[kSavedPC], AfterFirst(c.op));
  }
}

TEST(SmallAdd, RegisterFormAddsTheConstantChosenByH) {
  MachineState& m = gMachine;
  struct Case {
    unsigned h;
    uint32_t d, r;
    uint8_t now;
  };
  // clang-format off
  const Case cases[] = {
    { 8, 0,          0xFFFFFFFF, 0x87},  // -1 from 0 borrows
    { 8, 5,          4,          0x12},  // -1 from 5: AF, no borrow
    { 0, 0xFFFFFFFF, 0,          0x57},  // +1 carries out
    { 0, 0x7FFFFFFF, 0x80000000, 0x96},  // signed overflow is not tracked
    { 7, 0xFFFFFFF0, 8,          0x03},  // +24 carries
    {15, 24,         0,          0x56},  // -24 reaches 0 without a borrow
    {15, 23,         0xFFFFFFFF, 0x87},  // -24 from 23 borrows
    { 4, 6,          16,         0x12},  // +10
    {12, 0x100,      0xF6,       0x06},  // -10
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "H " << c.h << " d " << c.d);
    ASSERT_TRUE(LoadOne(m, 0x2D, c.h, 3));
    m.R[3] = c.d;
    m.S[kFlags] = kS1High | 0x0800;
    EXPECT_EQ(RunMachine(m), 0u);
    EXPECT_EQ(m.R[3], c.r);
    EXPECT_EQ(m.S[kFlags], S1After(kS1High | 0x0800, c.now));
    EXPECT_EQ(m.S[kSavedPC], AfterFirst(0x2D));
  }
}

// The memory forms advance the PC before the address test: a fault leaves S2 at the next
// instruction and changes nothing else.
TEST(SmallAdd, MemoryFormsAddInPlaceAndFaultPastTheLimit) {
  MachineState& m = gMachine;
  struct Case {
    uint8_t op;
    uint32_t imm;
    int64_t offsetFromLimit;  // address relative to the limit; > 0 faults
  };
  // clang-format off
  const Case cases[] = {
    {0x6D, 0,          -8}, {0x6D, 0,          0}, {0x6D, 0,          1},
    {0xAD, 0xFFFC,     -8}, {0xAD, 0x0004,     0}, {0xAD, 0x0001,     1},
    {0xED, 0x80000000, -8}, {0xED, 0xFFFFFFFF, 0}, {0xED, 0x00000002, 1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "op 0x" << unsigned{c.op} << std::dec
                                    << " offset " << c.offsetFromLimit);
    ASSERT_TRUE(LoadOne(m, c.op, 2, 6, c.imm));  // H = 2: +4
    const uint32_t a = static_cast<uint32_t>(m.limit + c.offsetFromLimit);
    const uint32_t disp = c.op == 0xAD   ? static_cast<uint32_t>(static_cast<int16_t>(c.imm))
                          : c.op == 0xED ? c.imm
                                         : 0;
    m.R[6] = a - disp;
    m.S[kFlags] = kS1High | 0x00FF;
    SetWord(m, m.limit - 8, 0x0000000C);
    const uint32_t before = a <= m.limit ? Word(m, a) : 0;
    EXPECT_EQ(RunMachine(m), 0u);
    EXPECT_EQ(m.S[kSavedPC], AfterFirst(c.op));
    EXPECT_EQ(m.R[6], a - disp);
    if (c.offsetFromLimit <= 0) {
      EXPECT_EQ(Word(m, a), before + 4);
      EXPECT_NE(m.S[kFlags], kS1High | 0x00FF);
    } else {
      EXPECT_EQ(m.S[kFlags], kS1High | 0x00FF);
      EXPECT_EQ(Word(m, m.limit), 0xFFFFFFFFu);
    }
  }
}

TEST(Products, HighHalfGoesToRLThenLowHalfToRH) {
  MachineState& m = gMachine;
  struct Case {
    uint8_t op;
    unsigned h, l;
    uint32_t rh, rl;     // before (rl ignored when h == l)
    uint32_t high, low;  // R[L] and R[H] after (low only when h == l)
  };
  // clang-format off
  const Case cases[] = {
    {0x21, 1, 2, 0xFFFFFFFF, 2,          0xFFFFFFFF, 0xFFFFFFFE},
    {0x23, 1, 2, 0xFFFFFFFF, 2,          0x00000001, 0xFFFFFFFE},
    {0x21, 1, 2, 0x80000000, 0x80000000, 0x40000000, 0x00000000},
    {0x23, 1, 2, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0x00000001},
    {0x21, 1, 2, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x80000001},
    {0x21, 3, 3, 0xFFFFFFFF, 0,          0,          0x00000001},
    {0x23, 3, 3, 0x00010001, 0,          0,          0x00020001},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << "op 0x" << unsigned{c.op} << " " << c.rh << " * " << c.rl);
    ASSERT_TRUE(LoadOne(m, c.op, c.h, c.l));
    m.R[c.l] = c.rl;
    m.R[c.h] = c.rh;
    m.S[kFlags] = kS1High | 0x4D21;
    EXPECT_EQ(RunMachine(m), 0u);
    if (c.h != c.l) {
      EXPECT_EQ(m.R[c.l], c.high);
    }
    EXPECT_EQ(m.R[c.h], c.low);
    EXPECT_EQ(m.S[kFlags], kS1High | 0x4D21) << "products set no flags";
  }
}

TEST(Order, PutsTwoRegistersInUnsignedOrder) {
  MachineState& m = gMachine;
  struct Case {
    unsigned h, l;
    uint32_t rh, rl, afterH, afterL;
  };
  // clang-format off
  const Case cases[] = {
    {1, 2, 0xFFFFFFFF, 1,          1,          0xFFFFFFFF},  // unsigned, not signed
    {1, 2, 1,          0xFFFFFFFF, 1,          0xFFFFFFFF},
    {1, 2, 7,          7,          7,          7},
    {4, 4, 9,          9,          9,          9},
  };
  // clang-format on
  for (const Case& c : cases) {
    ASSERT_TRUE(LoadOne(m, 0x25, c.h, c.l));
    m.R[c.h] = c.rh;
    m.R[c.l] = c.rl;
    m.S[kFlags] = kS1High | 0x4D21;
    EXPECT_EQ(RunMachine(m), 0u);
    EXPECT_EQ(m.R[c.h], c.afterH);
    EXPECT_EQ(m.R[c.l], c.afterL);
    EXPECT_EQ(m.S[kFlags], kS1High | 0x4D21);
  }
}

}  // namespace
}  // namespace zek
