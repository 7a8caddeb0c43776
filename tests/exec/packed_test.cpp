// Packed nibble and byte lane arithmetic in the register and immediate forms.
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

// One operation with its input and result: a is R1 before the run, b the second operand, r is R1
// afterwards. For example, nadds_mixed_lanes adds 8421 to itself nibble by nibble: 8 + 8 saturates
// to F, the rest give 8, 4 and 2, and the upper half is cleared, so r is 0x0000F842.
struct PackedCase {
  const char* name;
  unsigned k;  // PackedOp
  uint32_t a, b, r;
};

// clang-format off
const PackedCase kPackedCases[] = {
  {"nadd_clears_upper_half",  0, 0xABCD1234, 0x00001111, 0x00002345},
  {"nadd_no_carry_to_lane_1", 0, 0x0000000F, 0x00000001, 0x00000000},
  {"nadd_every_lane_wraps",   0, 0x0000FFFF, 0x00001111, 0x00000000},
  {"nadd_top_bits",           0, 0x00008888, 0x00000880, 0x00008008},
  {"nadds_saturates",         1, 0x00000008, 0x00000008, 0x0000000F},
  {"nadds_plain",             1, 0x00000008, 0x00000000, 0x00000008},
  {"nadds_lane_alone",        1, 0x000000F0, 0x00000010, 0x000000F0},
  {"nadds_mixed_lanes",       1, 0x12348421, 0x00008421, 0x0000F842},
  {"nadds_just_fits",         1, 0x00007777, 0x00008888, 0x0000FFFF},
  {"nadds_all_saturate",      1, 0xFFFF9999, 0xFFFF7777, 0x0000FFFF},
  {"nsub_wraps_keeps_upper",  2, 0xABCD0000, 0x00001111, 0xABCDFFFF},
  {"nsub_plain",              2, 0x00000005, 0x00000003, 0x00000002},
  {"nsub_no_borrow_across",   2, 0x00008000, 0x00000001, 0x0000800F},
  {"nsub_ignores_b_upper",    2, 0x12345678, 0xFFFF1234, 0x12344444},
  {"nres_changes_nothing",    3, 0xABCD1234, 0x00001111, 0xABCD1234},
  {"badds_clamps",            4, 0x7F80017F, 0x01FF0101, 0x7F80027F},
  {"badds_low_clamp",         4, 0x80808080, 0x80808080, 0x80808080},
  {"badds_high_clamp",        4, 0x40404040, 0x40404040, 0x7F7F7F7F},
  {"badds_to_zero",           4, 0xFF01FF01, 0x01FF01FF, 0x00000000},
  {"badds_sign_extended_b",   4, 0x00000000, 0xFFFF8000, 0xFFFF8000},
  {"baddsx_twin",             6, 0x7F80017F, 0x01FF0101, 0x7F80027F},
  {"bmix_halves",             5, 0xFF00FF80, 0x00FF007F, 0x7F7E7FFF},
  {"bmix_byte3_carry",        5, 0x0100FFFF, 0x000003FF, 0x010000FE},
  {"bmix_byte2_no_carry",     5, 0x00FF00FF, 0x0003FFFF, 0x0000FEFE},
  {"bmix_zero_weights",       5, 0x12345600, 0x789ABC00, 0x00000000},
  {"bmixc_full_weight",       7, 0x102030FF, 0x405060FF, 0x0F1F2FFF},
  {"bmixc_zero_weight",       7, 0x10203000, 0x405060FF, 0x3F4F5FFE},
  {"bmixc_half_weight",       7, 0x80808080, 0xFFFFFF80, 0x7E7E7EBF},
};
// clang-format on

void RunPacked(MachineState& m, const PackedCase& c, uint8_t op, unsigned h) {
  // Opcodes from 0x80 up carry b in the instruction. Their H field then selects the operation and
  // L names the target, whereas the register forms have the target in H and the source in L.
  const bool immediate = op >= 0x80;
  // A failed assertion here leaves only this helper, so the caller's loop goes on with its next
  // case.
  ASSERT_TRUE(LoadOne(m, op, immediate ? h : 1, immediate ? 1 : 2, c.b));
  m.R[1] = c.a;
  if (!immediate) m.R[2] = c.b;
  m.S[kFlags] = kS1High | 0x4D21;
  EXPECT_EQ(RunMachine(m), 0u);
  EXPECT_EQ(m.S[kSavedPC], AfterFirst(op));
  EXPECT_EQ(m.R[1], c.r);
  EXPECT_EQ(m.S[kFlags], kS1High | 0x4D21) << "packed operations set no flags";
  if (!immediate) {
    EXPECT_EQ(m.R[2], c.b) << "source changed";
  }
}

TEST(PackedOps, RegisterAndImmediateFormsAgree) {
  MachineState& m = gMachine;
  for (const PackedCase& c : kPackedCases) {
    SCOPED_TRACE(c.name);
    // k picks the register opcode, 0x11 for 0 up to 0x1F for 7, and serves unchanged as the
    // selector of the immediate forms. The final 0 is ignored here.
    RunPacked(m, c, static_cast<uint8_t>(0x11 + 2 * c.k), 0);
    RunPacked(m, c, 0xEB, c.k);
    // 0xAB sign-extends a 16-bit immediate, so it runs only when b survives that: 0x1111 and
    // 0xFFFF8000 do, but 0x8888 would become 0xFFFF8888 and is skipped.
    if (static_cast<uint32_t>(static_cast<int16_t>(c.b)) == c.b) RunPacked(m, c, 0xAB, c.k);
  }
}

// Reuses the first case, whose b fits both immediate widths; h overrides the case's own k.
TEST(PackedOps, ImmediateSelectorsAboveSevenAreNibbleAdd) {
  MachineState& m = gMachine;
  for (unsigned h = 8; h < 16; ++h) {
    SCOPED_TRACE(testing::Message() << "H " << h);
    RunPacked(m, kPackedCases[0], 0xAB, h);
    RunPacked(m, kPackedCases[0], 0xEB, h);
  }
}

// Both operands must be read before the result is written: 1234 + 1234 gives 2468 by nibbles, and
// the upper FFFF is cleared.
TEST(PackedOps, SameRegisterAsBothOperands) {
  MachineState& m = gMachine;
  ASSERT_TRUE(LoadOne(m, 0x11, 3, 3));  // nadd R3, R3
  m.R[3] = 0xFFFF1234;
  EXPECT_EQ(RunMachine(m), 0u);
  EXPECT_EQ(m.R[3], 0x00002468u);
}

}  // namespace
}  // namespace zek
