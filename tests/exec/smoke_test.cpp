/*
 * Checks the opcode table, counting two families at compile time and comparing instruction lengths
 * in a loop at run time.
 */
#include <gtest/gtest.h>

#include "core/machine.h"
#include "isa/isa.h"

namespace zek {
namespace {

static_assert(CountFamily(Family::Undefined) == 63, "the map has 63 undefined opcodes");
static_assert(CountFamily(Family::Halt) == 1 && kOpTable[0xFF].family == Family::Halt);

TEST(OpTable, LengthsFollowTheTopBitsExceptUndefinedAndHalt) {
  for (unsigned op = 0; op < 256; ++op) {
    const OpInfo& info = kOpTable[op];
    if (info.family == Family::Undefined) {
      EXPECT_EQ(info.length, 2u) << op;
    } else if (op == 0xFF) {
      // By its top bits 0xFF would be 6 long, so its length is left out here.
      EXPECT_EQ(info.family, Family::Halt);
    } else {
      // 0x7F gives 2, 0x80 gives 4, 0xC0 gives 6.
      EXPECT_EQ(info.length, op < 0x80 ? 2u : op < 0xC0 ? 4u : 6u) << op;
    }
  }
}

}  // namespace
}  // namespace zek
