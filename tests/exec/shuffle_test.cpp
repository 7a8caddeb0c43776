// Byte rearrangements of 0x2E and 0x2F.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/machine.h"
#include "exec/run.h"
#include "support/alu_util.h"

namespace zek {
namespace {

using test::AfterFirst;
using test::kS1High;
using test::LoadOne;

struct ShuffleCase {
  uint8_t op;
  unsigned h;
  uint32_t in, out;
};

// clang-format off
const ShuffleCase kShuffleCases[] = {
  {0x2E,  0, 0x44332211, 0x00000000},  // clear
  {0x2E,  1, 0x44332211, 0x00000011},  // keep byte 0
  {0x2E,  2, 0x44332211, 0x00002211},  // keep bits 15..0
  {0x2E,  3, 0x44332211, 0x00332211},  // clear byte 3
  {0x2E,  4, 0x44332211, 0x11223344},  // reverse
  {0x2E,  5, 0x44332211, 0x00000044},  // >> 24
  {0x2E,  6, 0x44332211, 0x00004433},  // >> 16
  {0x2E,  7, 0x44332211, 0x00443322},  // >> 8
  {0x2E,  8, 0x44332211, 0x00330011},  // keep bytes 2 and 0
  {0x2E,  9, 0x44332211, 0x00440022},  // bytes 3 and 1 down
  {0x2E, 10, 0x44332211, 0x00440033},  // bytes 3, 2 to 2, 0
  {0x2E, 11, 0x44332211, 0x00220011},  // bytes 1, 0 to 2, 0
  {0x2E, 12, 0x44332211, 0x33001100},  // bytes 2 and 0 up
  {0x2E, 13, 0x44332211, 0x44002200},  // keep bytes 3 and 1
  {0x2E, 14, 0x44332211, 0x44003300},  // bytes 3, 2 to 3, 1
  {0x2E, 15, 0x44332211, 0x22001100},  // bytes 1, 0 to 3, 1
  {0x2F,  0, 0x44332211, 0x44331122},  // swap 1 and 0
  {0x2F,  1, 0x44332211, 0x33442211},  // swap 3 and 2
  {0x2F,  2, 0x44332211, 0x33441122},  // swap within halves
  {0x2F,  3, 0x44332211, 0x11332244},  // swap 3 and 0
  {0x2F,  4, 0x44332211, 0x11443322},  // rotate right 8
  {0x2F,  5, 0x44332211, 0x22114433},  // rotate 16
  {0x2F,  6, 0x44332211, 0x33221144},  // rotate left 8
  {0x2F,  7, 0x44332211, 0x44223311},  // swap 2 and 1
  {0x2F,  8, 0x44332211, 0x11111111},  // replicate byte 0
  {0x2F,  9, 0x44332211, 0x22222222},
  {0x2F, 10, 0x44332211, 0x33333333},
  {0x2F, 11, 0x44332211, 0x44444444},
  {0x2F, 12, 0x44332211, 0x22334411},  // reverse 3..1
  {0x2F, 13, 0x44332211, 0x00110011},  // byte 0 into 2 and 0
  {0x2F, 14, 0x44332211, 0x00002211},  // sign-extend bits 15..0
  {0x2F, 15, 0x44332211, 0x00000011},  // sign-extend byte 0
  // Sign extension takes the sign from the named byte only.
  {0x2F, 14, 0x000080FF, 0xFFFF80FF},
  {0x2F, 14, 0xFFFF7FFF, 0x00007FFF},
  {0x2F, 15, 0x00000080, 0xFFFFFF80},
  {0x2F, 15, 0x0000007F, 0x0000007F},
  {0x2F, 15, 0xFFFFFF7F, 0x0000007F},
  {0x2F, 15, 0x12345680, 0xFFFFFF80},
};
// clang-format on

TEST(Shuffle, EveryRearrangementOnlyChangesRL) {
  MachineState& m = gMachine;
  for (const ShuffleCase& c : kShuffleCases) {
    SCOPED_TRACE(testing::Message() << std::hex << "op 0x" << unsigned{c.op} << std::dec << " H "
                                    << c.h << std::hex << " in " << c.in);
    ASSERT_TRUE(LoadOne(m, c.op, c.h, 5));
    m.R[5] = c.in;
    m.R[6] = 0x600D;
    m.R[c.h] = c.h == 5 ? c.in : 0x600D;  // H is no register: R[H] must not matter or change
    m.S[kFlags] = kS1High | 0x4D21;
    const auto before = test::Snapshot(m);
    EXPECT_EQ(RunMachine(m), 0u);
    EXPECT_EQ(m.S[kSavedPC], AfterFirst(c.op));
    EXPECT_EQ(m.R[5], c.out);
    for (unsigned i = 0; i < 16; ++i) {
      if (i != 5) {
        EXPECT_EQ(m.R[i], before.r[i]) << "R" << i;
      }
    }
    EXPECT_EQ(m.S[kFlags], kS1High | 0x4D21) << "rearrangements set no flags";
  }
}

}  // namespace
}  // namespace zek
