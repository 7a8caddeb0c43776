// The worker's control: a stoppable worker stopped from outside, the exit it keeps, and a thread
// that cannot be created.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/headless.h"
#include "service_util.h"
#include "services/display.h"
#include "services/files.h"
#include "services/worker.h"

namespace zek {
namespace {

class ControlledWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDisplay(256, 192, 0, 0);
    platform::ResetHeadless();
    gWorker.stop.store(false);
    previous = std::filesystem::current_path();
    dir = test::ScratchPath("zek-worker-control");
    std::filesystem::create_directory(dir);
    std::filesystem::current_path(dir);
    ResetFiles();
  }
  void TearDown() override {
    gWorker.stop.store(false);
    ResetFiles();
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path previous, dir;
  MachineState m{};
};

TEST_F(ControlledWorkerTest, AStoppedWorkerEndsItsRunAtTheLoopAndSaysSo) {
  enc::Code code;
  enc::EmitOperand(code, 0x3E, 1);  // 32: trap 1 with R0 = 0: a display query, served
  enc::Emit(code, 0x2D, 0, 1);      // 34: r1 += 1
  enc::Emit(code, 0x38, 0, 1);      // 36: back to 34
  ASSERT_TRUE(test::LoadCode(m, code));
  std::string why = "unchanged";
  ASSERT_TRUE(StartWorker(m, &why, {.stoppable = true}));
  EXPECT_EQ(why, "");
  RequestStop();
  ASSERT_TRUE(platform::WaitForClose(60));
  m.worker.join();
  EXPECT_EQ(gWorker.lastExit.kind, ExitKind::Stop);
  EXPECT_EQ(gWorker.lastExit.pc, m.S[kSavedPC]);
  // Stopped at the entry, at the entry after the service, or at the branch back.
  EXPECT_TRUE(m.S[kSavedPC] == 32 || m.S[kSavedPC] == 34) << m.S[kSavedPC];
  EXPECT_TRUE(m.status.load() & kRunFinished);
}

TEST_F(ControlledWorkerTest, TheLastExitOfAnEndedRunIsKept) {
  enc::Code code;
  enc::Emit(code, 0xC0, 1, 0, 0xFFFFFFF0u);  // 32: load beyond the limit
  ASSERT_TRUE(test::LoadCode(m, code));
  ServiceLoop(m);
  EXPECT_EQ(gWorker.lastExit.kind, ExitKind::Fault);
  EXPECT_EQ(gWorker.lastExit.at, 32u);
  EXPECT_EQ(gWorker.lastExit.address, 0xFFFFFFF0u);
  EXPECT_TRUE(platform::WaitForClose(0));
}

TEST_F(ControlledWorkerTest, ARefusedStartSaysNothingAndStartsNothing) {
  m.status.store(kLoading);
  std::string why = "unchanged";
  EXPECT_FALSE(StartWorker(m, &why));
  EXPECT_EQ(why, "");
  EXPECT_FALSE(m.worker.joinable());
}

#ifndef _WIN32
// With the address space capped just above what the process holds, the worker's stack cannot be
// mapped: StartWorker must say so rather than leave a machine that never runs. The capped part
// runs in a fresh copy of this program (a forked one could reuse a cached thread stack), marked by
// ZEK_CAPPED_START in its environment.
TEST_F(ControlledWorkerTest, AThreadThatCannotBeCreatedIsReported) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve address space of their own";
#endif
  enc::Code code;
  enc::Emit(code, 0xFF, 0, 0);
  ASSERT_TRUE(test::LoadCode(m, code));
  if (std::getenv("ZEK_CAPPED_START")) {
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    if (pages <= 0) ::_exit(3);
    const rlim_t cap =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (64u << 10);
    const rlimit limit{cap, cap};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    std::string why;
    const bool started = StartWorker(m, &why);
    ::_exit(!started && !why.empty() && (m.status.load() & kWorkerStarted) ? 0 : 1);
  }
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("ZEK_CAPPED_START", "1", 1);
    char filter[] = "--gtest_filter=ControlledWorkerTest.AThreadThatCannotBeCreatedIsReported";
    char* const args[] = {filter, filter, nullptr};
    ::execv("/proc/self/exe", args);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no cap; 4: no exec; 1: the failure went unreported";
}
#endif

}  // namespace
}  // namespace zek
