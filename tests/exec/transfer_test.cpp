// Register transfers, the exchange with memory, and loads and stores in every width, extension,
// addressing form and window.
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
using test::EmitHalt;

constexpr uint32_t kData = 0x200;
enc::Header DataHeader() {
  enc::Header h;
  h.minMemory = 0x400;  // limit 0x428
  return h;
}

using TransferTest = test::MachineTest;

TEST_F(TransferTest, RegisterTransfersBetweenBanks) {
  struct Case {
    const char* name;
    uint8_t opcode;
    unsigned h, l;
    // Expected after: R[1], R[2], S[5], X[6]. Before: R1 = 11, R2 = 22, S5 = 55, X6 = 66.
    uint32_t r1, r2, s5, x6;
  };
  // clang-format off
  const Case cases[] = {
    {"mov r1, r2",   0x00, 1, 2, 22, 22, 55, 66},
    {"xchg r1, r2",  0x01, 1, 2, 22, 11, 55, 66},
    {"xchg r2, r2",  0x01, 2, 2, 11, 22, 55, 66},
    {"mov r1, s5",   0x04, 1, 5, 55, 22, 55, 66},
    {"mov s5, r2",   0x05, 5, 2, 11, 22, 22, 66},
    {"mov r2, x6",   0x06, 2, 6, 11, 66, 55, 66},
    {"mov x6, r1",   0x07, 6, 1, 11, 22, 55, 11},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Code code;
    Emit(code, c.opcode, c.h, c.l);
    EmitHalt(code);
    Load(code);
    m.R[1] = 11, m.R[2] = 22, m.S[5] = 55, m.X[6] = 66;
    m.S[kFlags] = 0x1234;
    ASSERT_EQ(RunMachine(m), 0u);
    EXPECT_EQ(m.S[kSavedPC], 34u);
    EXPECT_EQ(m.R[1], c.r1);
    EXPECT_EQ(m.R[2], c.r2);
    EXPECT_EQ(m.S[5], c.s5);
    EXPECT_EQ(m.X[6], c.x6);
    EXPECT_EQ(m.S[kFlags], 0x1234u);  // no transfer sets flags
  }
}

TEST_F(TransferTest, ExchangeWithMemory) {
  struct Case {
    const char* name;
    unsigned h, l;
    uint32_t address;  // put in R[L]
    bool faults;
    uint32_t rh, word;  // R[H] and the word at `address` afterwards
  };
  // Before: R[H] = 0xAAAA0001 (unless H = L), word = 0x12345678 (guard bytes at the limit).
  // clang-format off
  const Case cases[] = {
    {"r1 <-> [r2]",         1, 2, kData,  false, 0x12345678, 0xAAAA0001},
    {"r2 <-> [r2]",         2, 2, kData,  false, 0x12345678, kData},  // address taken first
    {"at the limit",        1, 2, 0x428,  false, 0xFFFFFFFF, 0xAAAA0001},
    {"past the limit",      1, 2, 0x429,  true,  0xAAAA0001, 0xFFFFFFFF},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Code code;
    Emit(code, 0x02, c.h, c.l);
    EmitHalt(code);
    Load(code, DataHeader());
    if (c.address < m.limit) SetWord(c.address, 0x12345678);
    m.R[c.h] = 0xAAAA0001;
    m.R[c.l] = c.address;
    ASSERT_EQ(RunMachine(m), 0u);
    EXPECT_EQ(m.S[kSavedPC], c.faults ? 32u : 34u);
    EXPECT_EQ(m.R[c.h], c.rh);
    EXPECT_EQ(Word(c.address), c.word);
  }
}

// One instruction of each form and window reaching kData, with R[L] = kData - displacement.
struct Form {
  const char* name;
  uint8_t base;  // opcode of the 32-bit load in this form and window
  uint32_t displacement;
  uint32_t imm;  // as encoded
};
// clang-format off
constexpr Form kForms[] = {
  {"indirect",                 0x40, 0,           0},
  {"indirect, window 2",       0x48, 0,           0},
  {"short -4",                 0x80, 0xFFFFFFFC,  0xFFFC},
  {"short -4, window 2",       0x88, 0xFFFFFFFC,  0xFFFC},
  {"short +0x7FFF",            0x80, 0x7FFF,      0x7FFF},
  {"long 0x100",               0xC0, 0x100,       0x100},
  {"long -0x150, window 2",    0xC8, 0xFFFFFEB0,  0xFFFFFEB0},
};
// clang-format on

TEST_F(TransferTest, LoadsAndStoresInEveryWidthFormAndWindow) {
  struct Kind {
    const char* name;
    unsigned op;       // bits 2..0
    uint32_t rh;       // R[H] afterwards
    uint8_t bytes[5];  // kData .. kData+4 afterwards
  };
  // Memory before: 80 80 FF 7F 11; R[H] before: 0xA1B2C3D4.
  // clang-format off
  const Kind kinds[] = {
    {"ldw",  0, 0x7FFF8080, {0x80, 0x80, 0xFF, 0x7F, 0x11}},
    {"ldb",  1, 0x00000080, {0x80, 0x80, 0xFF, 0x7F, 0x11}},
    {"ldh",  2, 0x00008080, {0x80, 0x80, 0xFF, 0x7F, 0x11}},
    {"ldsb", 3, 0xFFFFFF80, {0x80, 0x80, 0xFF, 0x7F, 0x11}},
    {"stw",  4, 0xA1B2C3D4, {0xD4, 0xC3, 0xB2, 0xA1, 0x11}},
    {"stb",  5, 0xA1B2C3D4, {0xD4, 0x80, 0xFF, 0x7F, 0x11}},
    {"sth",  6, 0xA1B2C3D4, {0xD4, 0xC3, 0xFF, 0x7F, 0x11}},
    {"ldsh", 7, 0xFFFF8080, {0x80, 0x80, 0xFF, 0x7F, 0x11}},
  };
  // clang-format on
  const uint8_t before[5] = {0x80, 0x80, 0xFF, 0x7F, 0x11};
  for (const Form& f : kForms) {
    for (const Kind& k : kinds) {
      SCOPED_TRACE(testing::Message() << f.name << ", " << k.name);
      const uint8_t opcode = static_cast<uint8_t>(f.base | k.op);
      Code code;
      Emit(code, opcode, 3, 9, f.imm);
      EmitHalt(code);
      Load(code, DataHeader());
      std::memcpy(m.memory + kData, before, sizeof before);
      m.R[3] = 0xA1B2C3D4;
      m.R[9] = kData - f.displacement;
      ASSERT_EQ(RunMachine(m), 0u);
      EXPECT_EQ(m.S[kSavedPC], code.Here() - 2);
      EXPECT_EQ(m.R[3], k.rh);
      EXPECT_EQ(m.R[9], kData - f.displacement);
      EXPECT_EQ(std::memcmp(m.memory + kData, k.bytes, sizeof k.bytes), 0);
      EXPECT_EQ(m.memory[kData - 1], 0);
    }
  }
}

TEST_F(TransferTest, AddressCheckAtTheLimitAndOnWrapAround) {
  struct Case {
    const char* name;
    uint8_t opcode;
    uint32_t rl;
    uint32_t imm;
    bool faults;
    uint32_t rh;  // afterwards; 0x5A5A5A5A is the value before
  };
  // Limit 0x428; guard bytes read 0xFF; the test puts 0x88 at address 8 and 0x99 at 9.
  // clang-format off
  const Case cases[] = {
    {"ldw at the limit",            0x40, 0x428, 0,      false, 0xFFFFFFFF},
    {"ldh at the limit, window 2",  0x4A, 0x428, 0,      false, 0x0000FFFF},
    {"ldw at limit + 1",            0x40, 0x429, 0,      true,  0x5A5A5A5A},
    {"ldb at limit + 1, window 2",  0x49, 0x429, 0,      true,  0x5A5A5A5A},
    {"0 - 1 wraps and faults",      0x81, 0,     0xFFFF, true,  0x5A5A5A5A},
    {"10 - 1 reads address 9",      0x81, 10,    0xFFFF, false, 0x99},
    {"long form past the limit",    0xC3, 0x400, 0x29,   true,  0x5A5A5A5A},
    {"long form wraps to 8",        0xC1, 12,    0xFFFFFFFC, false, 0x88},
    {"store at limit + 1",          0x44, 0x429, 0,      true,  0x5A5A5A5A},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Code code;
    Emit(code, c.opcode, 1, 2, c.imm);
    EmitHalt(code);
    Load(code, DataHeader());
    m.memory[8] = 0x88;
    m.memory[9] = 0x99;
    m.R[1] = 0x5A5A5A5A;
    m.R[2] = c.rl;
    ASSERT_EQ(RunMachine(m), 0u);
    EXPECT_EQ(m.S[kSavedPC], c.faults ? 32u : code.Here() - 2);
    EXPECT_EQ(m.R[1], c.rh);
    for (uint32_t a = m.limit; a < m.limit + kGuardBytes; ++a) ASSERT_EQ(m.memory[a], 0xFF) << a;
  }
}

TEST_F(TransferTest, SameRegisterForDataAndAddress) {
  Code code;
  Emit(code, 0x40, 1, 1);  // r1 = word[r1]
  Emit(code, 0x44, 2, 2);  // word[r2] = r2
  EmitHalt(code);
  Load(code, DataHeader());
  SetWord(kData, 0xCAFEF00D);
  m.R[1] = kData;
  m.R[2] = kData + 8;
  ASSERT_EQ(RunMachine(m), 0u);
  EXPECT_EQ(m.R[1], 0xCAFEF00Du);
  EXPECT_EQ(Word(kData + 8), kData + 8);
}

TEST_F(TransferTest, SecondWindowIsReadFromTheStateAtEachAccess) {
  Code code;
  Emit(code, 0x48, 1, 4);  // r1 = word[r4] through the second window
  Emit(code, 0x40, 2, 4);  // r2 = word[r4]
  Emit(code, 0x48, 3, 5);  // r3 = word[r5] through the second window: beyond its limit
  EmitHalt(code);
  Load(code, DataHeader());
  SetWord(0x10, 0x11111111);
  SetWord(0x110, 0x22222222);
  m.window2 = m.memory + 0x100;
  m.window2Limit = m.limit - 0x100;
  m.R[4] = 0x10;
  m.R[5] = m.window2Limit + 1;
  m.R[3] = 7;
  ASSERT_EQ(RunMachine(m), 0u);
  EXPECT_EQ(m.R[1], 0x22222222u);
  EXPECT_EQ(m.R[2], 0x11111111u);
  EXPECT_EQ(m.R[3], 7u);
  EXPECT_EQ(m.S[kSavedPC], 36u);  // faulted on the third
}

TEST_F(TransferTest, EveryMemoryOpcodeAroundTheLimit) {
  for (unsigned op = 0; op < 256; ++op) {
    if (kOpTable[op].family != Family::Memory) continue;
    for (uint32_t delta : {0xFFFFFFFDu, 0xFFFFFFFFu, 0u, 1u, 4u, 0x80000000u}) {
      Code code;
      Emit(code, static_cast<uint8_t>(op), 1, 2, 0);
      EmitHalt(code);
      Load(code, DataHeader());
      const uint32_t a = m.limit + delta;
      SCOPED_TRACE(testing::Message() << std::hex << "opcode 0x" << op << " address 0x" << a);
      m.R[1] = 0;
      m.R[2] = a;
      ASSERT_EQ(RunMachine(m), 0u);
      EXPECT_EQ(m.S[kSavedPC], a <= m.limit ? code.Here() - 2 : 32u);
      // Stores reach at most limit + 3; the rest of the guard area stays intact.
      for (uint32_t g = m.limit + 4; g < m.limit + kGuardBytes; ++g) ASSERT_EQ(m.memory[g], 0xFF);
    }
  }
}

}  // namespace
}  // namespace zek
