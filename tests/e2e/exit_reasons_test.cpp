// Why a run ended, through zekrun: for each way, the exit object of the state JSON, the line on
// standard error (with the symbol file's names) and the exit status.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "asm/assembler.h"
#include "run_util.h"

namespace zek::test {
namespace {

// Memory 0x1000 gives the limit (0x1000 + 43) & ~3 = 0x1028.
constexpr const char* kLimit = "0x00001028";

struct ExitCase {
  const char* what;
  const char* source;  // assembled as prog.zs, with .memory 0x1000 in front
  const char* args;    // before --state s.json prog.zek
  int status;
  const char* kind;
  const char* line;  // the line after the running time, "" for none
  // Fault rows: faulting instruction, accessed address or target; steps, -1 when not counted.
  int64_t at, address, steps;
  const char* access;
};

// clang-format off
const ExitCase kExits[] = {
  {"halt", "start:  li r1, 1\n        halt\n", "", 0, "halt", "", -1, -1, -1, nullptr},
  {"trap 0 without a handler", "start:  trap 0\n", "", 0, "trap", "", -1, -1, -1, nullptr},
  {"load beyond the limit", "start:  li r2, 0x100000\nread:   ldw r1, [r2+4]\n        halt\n", "",
   0, "fault", "zekrun: fault at 0x00000026 (read, prog.zs:3:9): word load from 0x00100004 beyond "
   "the limit 0x00001028", 0x26, 0x100004, -1, "word load from"},
  {"byte store beyond the limit, made to fail", "start:  li r2, 0x2000\n        mov r0, r0\n"
   "        stb r1, [r2]\n        halt\n", "--fault-status 7 ", 7, "fault",
   "zekrun: fault at 0x00000026 (start+0x6, prog.zs:4:9): byte store to 0x00002000 beyond the "
   "limit 0x00001028", 0x26, 0x2000, -1, "byte store to"},
  {"jump target beyond the limit", "start:  jmp 0x1029\n", "", 0, "fault",
   "zekrun: fault at 0x00000020 (start, prog.zs:2:9): jump to 0x00001029 beyond the limit "
   "0x00001028", 0x20, 0x1029, -1, "jump to"},
  {"stack grown past the limit", ".stack 0x1028\nstart:  call sub\nsub:    halt\n", "", 0, "fault",
   "zekrun: fault at 0x00000020 (start, prog.zs:3:9): stack push to 0x0000102C beyond the limit "
   "0x00001028", 0x20, 0x102C, -1, "stack push to"},
  {"instruction budget", "start:  addq r1, 1\n        jr start\n", "--max-steps 5 ", 125, "steps",
   "zekrun: stopped after 5 instructions at 0x00000022 (start+0x2, prog.zs:3:9)", -1, -1, 5,
   nullptr},
  {"counted halt", "start:  addq r1, 1\n        halt\n", "--max-steps 5 ", 0, "halt", "", -1, -1, 2,
   nullptr},
  {"timeout", "start:  jr start\n", "--timeout 0.1 ", 124, "timeout",
   "zekrun: timed out after 0.1 s at 0x00000020 (start, prog.zs:2:9)", -1, -1, -1, nullptr},
};
// clang-format on

// Assembles `source` into dir/prog.zek with its symbol file beside it.
void Build(const ScratchDir& dir, const std::string& source) {
  const as::Result r = as::AssembleText(".memory 0x1000\n" + source, "prog.zs");
  ASSERT_TRUE(r.ok) << r.diagnostics;
  std::ofstream(dir / "prog.zek", std::ios::binary)
      .write(reinterpret_cast<const char*>(r.image.data()), std::streamsize(r.image.size()));
  std::ofstream(dir / "prog.zsym") << sym::Format(r.symbols);
}

bool StartsWithRunningTime(const std::string& errors) {
  return std::regex_search(errors, std::regex("^[0-9]+[.,][0-9][0-9] sec\\.\n"));
}

// The stderr text after the running-time line.
std::string AfterRunningTime(const std::string& errors) {
  const size_t nl = errors.find('\n');
  return nl == std::string::npos ? errors : errors.substr(nl + 1);
}

void ExpectExit(const nlohmann::json& exit, const char* kind, int64_t at, int64_t address,
                int64_t steps, const char* access) {
  EXPECT_EQ(exit["kind"], kind);
  EXPECT_EQ(exit["at"], at < 0 ? nlohmann::json() : nlohmann::json(at));
  EXPECT_EQ(exit["address"], address < 0 ? nlohmann::json() : nlohmann::json(address));
  EXPECT_EQ(exit["steps"], steps < 0 ? nlohmann::json() : nlohmann::json(steps));
  EXPECT_EQ(exit["access"], access ? nlohmann::json(access) : nlohmann::json());
  EXPECT_EQ(exit["limit"], access ? nlohmann::json(0x1028) : nlohmann::json());
}

TEST(ExitReasons, EachWayARunEndsThroughZekrun) {
  for (const ExitCase& c : kExits) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    Build(dir, c.source);
    const RunResult r = RunZekrun(dir, std::string(c.args) + "--state s.json prog.zek");
    EXPECT_EQ(r.status, c.status) << r.errors;
    EXPECT_TRUE(StartsWithRunningTime(r.errors)) << r.errors;
    EXPECT_EQ(AfterRunningTime(r.errors), *c.line ? std::string(c.line) + "\n" : "");
    const nlohmann::json state = nlohmann::json::parse(ReadFile(dir / "s.json"), nullptr, false);
    ASSERT_FALSE(state.is_discarded());
    ExpectExit(state["exit"], c.kind, c.at, c.address, c.steps, c.access);
    EXPECT_EQ(state["exit"]["signal"], nlohmann::json());
    EXPECT_EQ(state["exit"]["pc"], state["S"][2]);
  }
}

// SIGINT and SIGTERM, sent once the run has traced its first instructions (so the handlers are
// in place): the machine stops, the outputs are written, the status tells the signal.
TEST(ExitReasons, SignalsStopTheRunAndTheOutputsAreWritten) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    ScratchDir dir;
    Build(dir, "start:  addq r1, 1\n        jr start\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::chdir(dir.path.c_str()) != 0) ::_exit(100);
      const int err = ::open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(err, 2);
      ::execl(ZEKRUN_PATH, "zekrun", "--trace", "t.txt", "--trace-limit", "3", "--state", "s.json",
              "prog.zek", static_cast<char*>(nullptr));
      ::_exit(101);
    }
    // Waits for the trace, which is complete (and flushed) at its third line.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto lines = [&] {
      const std::string text = ReadFile(dir / "t.txt");
      return std::count(text.begin(), text.end(), '\n');
    };
    while (lines() < 3 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(::kill(child, signal), 0);
    int raw = 0;
    ASSERT_EQ(::waitpid(child, &raw, 0), child);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 128 + signal);
    const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
    const std::string errors = ReadFile(dir / "err.txt");
    EXPECT_EQ(AfterRunningTime(errors).rfind("zekrun: stopped by " + name + " at 0x000000", 0), 0u)
        << errors;
    const nlohmann::json state = nlohmann::json::parse(ReadFile(dir / "s.json"), nullptr, false);
    ASSERT_FALSE(state.is_discarded());
    EXPECT_EQ(state["exit"]["kind"], "signal");
    EXPECT_EQ(state["exit"]["signal"], name);
    // Stopped between instructions: the count of the loop's additions matches the steps run.
    const uint64_t steps = state["exit"]["steps"];
    EXPECT_GE(steps, 3u);
    EXPECT_EQ(state["R"][1], (steps + (state["S"][2] == 0x22 ? 1 : 0)) / 2);
  }
}

// The trace of a small program against its expected text.
TEST(ExitReasons, TraceOfASmallProgram) {
  ScratchDir dir;
  Build(dir,
        ".stack 0x800\n"
        "start:  li r1, 2\n"
        "        li r2, 0x400\n"
        "loop:   stw r1, [r2]\n"
        "        addq r1, -1\n"
        "        jr.nz loop\n"
        "        call sub\n"
        "        halt\n"
        "sub:    ret\n");
  const RunResult r = RunZekrun(dir, "--trace t.txt prog.zek");
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(
      ReadFile(dir / "t.txt"),
      "0x00000020  start             li r1, 2                 r1=0x00000002\n"
      "0x00000024  start+0x4         li r2, 1024              r2=0x00000400\n"
      "0x00000028  loop              stw r1, [r2]             [0x00000400]=0x00000002\n"
      "0x0000002A  loop+0x2          addq r1, -1              r1=0x00000001 s1=0x00001200 [A]\n"
      "0x0000002C  loop+0x4          jr.nz loop\n"
      "0x00000028  loop              stw r1, [r2]             [0x00000400]=0x00000001\n"
      "0x0000002A  loop+0x2          addq r1, -1              r1=0x00000000 s1=0x00005612 [ZAP]\n"
      "0x0000002C  loop+0x4          jr.nz loop\n"
      "0x0000002E  loop+0x6          call sub                 s0=0x00000804 "
      "[0x00000804]=0x00000032\n"
      "0x00000034  sub               ret                      s0=0x00000800\n"
      "0x00000032  loop+0xA          halt\n");
  // From a label, at most two lines.
  const RunResult part = RunZekrun(dir, "--trace - --trace-from sub --trace-limit 2 prog.zek");
  EXPECT_EQ(part.status, 0);
  EXPECT_EQ(
      part.errors.rfind("0x00000034  sub               ret                      s0=0x00000800\n"
                        "0x00000032  loop+0xA          halt\n",
                        0),
      0u)
      << part.errors;
}

}  // namespace
}  // namespace zek::test
