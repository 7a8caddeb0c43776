// The example programs, assembled and run on the machine, with their results checked.
#include <gtest/gtest.h>

#include "asm/assembler.h"
#include "core/machine.h"
#include "exec/run.h"
#include "support/machine_util.h"

namespace zek::as {
namespace {

// Assembles examples/NAME.zs and runs it to its first exit.
uint32_t RunExample(MachineState& m, const std::string& name) {
  Result r = AssembleFile(std::string(ZEK_EXAMPLES_DIR) + "/" + name + ".zs");
  EXPECT_TRUE(r.ok) << r.diagnostics;
  ResetMachine(m);
  EXPECT_TRUE(test::LoadBytes(m, r.image));
  return RunMachine(m);
}

TEST(Programs, CountedLoopOnS14) {
  MachineState m{};
  EXPECT_EQ(RunExample(m, "counted_loop"), 0u);
  EXPECT_EQ(m.R[1], 55u);
  EXPECT_EQ(m.R[2], 0u);
  EXPECT_EQ(m.S[14], 0u);
  EXPECT_EQ(m.memory[m.S[2] + 1], 0xFF);  // stopped at the halt, not at a fault
}

TEST(Programs, CallAndReturn) {
  MachineState m{};
  EXPECT_EQ(RunExample(m, "call_return"), 0u);
  EXPECT_EQ(m.R[3], 85u);
  EXPECT_EQ(m.S[0], 0x1000u);
  EXPECT_EQ(m.memory[m.S[2] + 1], 0xFF);
}

TEST(Programs, TrapHandledInsideTheMachine) {
  MachineState m{};
  EXPECT_EQ(RunExample(m, "trap_handler"), 0u);  // no exit to the host before the halt
  EXPECT_EQ(m.R[2], 44u);
  EXPECT_EQ(m.R[0], 2u);
  EXPECT_EQ(m.S[0], 0x1800u);
  EXPECT_EQ(m.memory[m.S[2] + 1], 0xFF);
}

// The bundled display demo sets its mode and palette through trap 1 and repaints a drawn frame.
TEST(Programs, HelloDisplayDrawsAndRepaints) {
  MachineState m{};
  ASSERT_EQ(RunExample(m, "hello_display"), 1u);
  EXPECT_EQ(m.R[0], 2u);  // set mode
  EXPECT_EQ(m.R[1], 320u);
  EXPECT_EQ(m.R[2], 200u);
  EXPECT_EQ(m.R[3], 4u);
  const uint32_t frame = m.R[4];
  ASSERT_LE(frame + 320u * 200u, m.limit);
  ASSERT_EQ(RunMachine(m), 1u);
  EXPECT_EQ(m.R[0], 6u);  // load palette
  EXPECT_EQ(m.R[1], 256u);
  ASSERT_EQ(RunMachine(m), 1u);
  EXPECT_EQ(m.R[0], 7u);  // repaint, with a picture of many colours in the frame
  bool seen[256] = {};
  int colours = 0;
  for (uint32_t i = 0; i < 320u * 200u; ++i) {
    bool& s = seen[m.memory[frame + i]];
    colours += !s;
    s = true;
  }
  EXPECT_GE(colours, 100);
  EXPECT_NE(m.memory[frame + 100 * 320 + 160], m.memory[frame]);
}

}  // namespace
}  // namespace zek::as
