#include <gtest/gtest.h>

#include "core/machine.h"
#include "isa/isa.h"

namespace zek {
namespace {

TEST(OpTable, LengthsFollowTheTopBitsExceptUndefinedAndHalt) {
  int undefined = 0;
  for (unsigned op = 0; op < 256; ++op) {
    const OpInfo& info = kOpTable[op];
    if (info.family == Family::Undefined) {
      ++undefined;
      EXPECT_EQ(info.length, 2u) << op;
    } else if (op == 0xFF) {
      EXPECT_EQ(info.family, Family::Halt);
    } else {
      EXPECT_EQ(info.length, op < 0x80 ? 2u : op < 0xC0 ? 4u : 6u) << op;
    }
  }
  EXPECT_EQ(undefined, 63);
}

}  // namespace
}  // namespace zek
