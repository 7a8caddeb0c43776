// The exit object of zekrun's state: why the run ended, with a fault's instruction and address.
#include <gtest/gtest.h>

#include <string>

#include "program.h"
#include "run_util.h"

namespace zek::test {
namespace {

// The expected pc depends on the kind of exit. A halt or a faulting load leaves it at the
// instruction itself (36 and 38), while trap 0 and the refused jump leave it just past theirs (42
// and 38), so for the jump only "at" names the instruction.
TEST(ZekrunExit, TheStateSaysWhyTheRunEnded) {
  struct Case {
    const char* name;
    void (*emit)(enc::Code&);  // from address 32
    // The limits fit (body bytes + 43) & ~3: the 12-byte load case gives 52, the 6-byte jump case
    // 48.
    const char* exit;
  };
  // clang-format off
  const Case cases[] = {
    {"halt after a service", [](enc::Code& c) { Trap(c, 2, 0); Halt(c); },
     R"("exit": {"kind": "halt", "code": 0, "pc": 36, "at": null, "address": null, "access": null, "limit": null, "signal": null, "steps": null})"},
    {"trap 0", [](enc::Code& c) { Li(c, 1, 5); Trap(c, 0, 9); },
     R"("exit": {"kind": "trap", "code": 0, "pc": 42, "at": null, "address": null, "access": null, "limit": null, "signal": null, "steps": null})"},
    {"load beyond the limit", [](enc::Code& c) { Li(c, 1, 0); enc::Emit(c, 0xC0, 2, 1, 0xFFFFFFF0u); },
     R"("exit": {"kind": "fault", "code": 0, "pc": 38, "at": 38, "address": 4294967280, "access": "word load from", "limit": 52, "signal": null, "steps": null})"},
    {"jump beyond the limit", [](enc::Code& c) { enc::EmitOperand(c, 0xF8, 0x00, 0x123456); },
     R"("exit": {"kind": "fault", "code": 0, "pc": 38, "at": 32, "address": 1193046, "access": "jump to", "limit": 48, "signal": null, "steps": null})"},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ScratchDir dir;
    enc::Code code;
    k.emit(code);
    WriteImage(dir / "run.zek", code);
    const RunResult r = RunZekrun(dir, "--state s.json run.zek");
    // Faults also exit with 0 here, since no --fault-status is passed.
    EXPECT_EQ(r.status, 0) << r.errors;
    const std::string state = ReadFile(dir / "s.json");
    // Compared as text, so member order, spacing and explicit nulls all count.
    EXPECT_NE(state.find(k.exit), std::string::npos) << state;
  }
}

}  // namespace
}  // namespace zek::test
