#include <gtest/gtest.h>

#include <filesystem>

#include "platform/headless.h"
#include "service_util.h"
#include "services/display.h"
#include "services/files.h"
#include "services/worker.h"

namespace zek {
namespace {

constexpr uint8_t kTrap16 = 0xBE;   // R0 = simm16; trap n (n = operand byte)
constexpr uint8_t kTrap = 0x3E;     // trap n, R0 kept
constexpr uint8_t kLoadImm = 0xE8;  // if cond H: R[L] = imm32; H = 0 is "always"
constexpr uint8_t kHalt = 0xFF;

void EmitTrap(enc::Code& code, uint8_t number, uint16_t function) {
  enc::EmitOperand(code, kTrap16, number, function);
}

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDisplay(256, 192, 0, 0);
    platform::ResetHeadless();
    previous = std::filesystem::current_path();
    dir = test::ScratchPath("zek-worker");
    std::filesystem::create_directory(dir);
    std::filesystem::current_path(dir);
    ResetFiles();
  }
  void TearDown() override {
    ResetFiles();
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path previous, dir;
  MachineState m{};
};

TEST_F(WorkerTest, LoopServesTrapsResumesAfterThemAndEndsOnHalt) {
  enc::Code code;
  EmitTrap(code, 1, 0);                     // display query: R0 = 0x10000, R1 = 0
  enc::Emit(code, kLoadImm, 0, 5, 0x1234);  // R5 = 0x1234, so the run went on
  enc::Emit(code, kLoadImm, 0, 6, 77);      // R6 = 77 ...
  enc::EmitOperand(code, kTrap, 2);         // trap 2: nothing
  enc::EmitOperand(code, kTrap, 200);       // trap 200: nothing
  EmitTrap(code, 3, 0);                     // file query: R2 = 16
  enc::Emit(code, kLoadImm, 0, 7, 99);      // R7 = 99
  enc::Emit(code, kHalt, 0, 0);
  ASSERT_TRUE(test::LoadCode(m, code));

  ServiceLoop(m);
  EXPECT_EQ(m.R[0], 0x00010000u);
  EXPECT_EQ(m.R[1], 0u);
  EXPECT_EQ(m.R[2], 16u);
  EXPECT_EQ(m.R[5], 0x1234u);
  EXPECT_EQ(m.R[6], 77u);
  EXPECT_EQ(m.R[7], 99u);
  EXPECT_EQ(m.S[kSavedPC], code.Here() - 2);  // at the halt
  EXPECT_TRUE(m.status.load() & kRunFinished);
  EXPECT_TRUE(platform::WaitForClose(0));
  EXPECT_TRUE(std::filesystem::is_directory("vmdat"));
}

TEST_F(WorkerTest, TrapZeroEndsTheRun) {
  enc::Code code;
  EmitTrap(code, 0, 0);
  enc::Emit(code, kLoadImm, 0, 5, 1);
  enc::Emit(code, kHalt, 0, 0);
  ASSERT_TRUE(test::LoadCode(m, code));
  ServiceLoop(m);
  EXPECT_EQ(m.R[5], 0u);
  EXPECT_TRUE(platform::WaitForClose(0));
}

TEST_F(WorkerTest, StartWorkerRunsTheLoopOnceAndOnlyOnALoadedMachine) {
  enc::Code code;
  enc::Emit(code, kLoadImm, 0, 5, 42);
  enc::Emit(code, kHalt, 0, 0);

  // Loading bit set (a failed load): nothing starts.
  ResetMachine(m);
  m.status.store(kLoading);
  StartWorker(m);
  EXPECT_FALSE(m.worker.joinable());
  EXPECT_EQ(m.status.load(), kLoading);

  ASSERT_TRUE(test::LoadCode(m, code));
  StartWorker(m);
  ASSERT_TRUE(m.worker.joinable());
  EXPECT_TRUE(platform::WaitForClose(10));
  m.worker.join();
  EXPECT_EQ(m.R[5], 42u);
  EXPECT_EQ(m.status.load(), kWorkerStarted | kRunFinished);

  // A second start changes nothing.
  platform::ResetHeadless();
  StartWorker(m);
  EXPECT_FALSE(m.worker.joinable());
  EXPECT_FALSE(platform::WaitForClose(0.05));
}

}  // namespace
}  // namespace zek
