// Hostile assembler input: a diagnostic after a bounded amount of work, never a crash or a hang.
#include <sys/stat.h>

#include "core/bytes.h"
#include "hostile_util.h"

namespace zek::hostile {
namespace {

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(HostileAssembler, IncludeOfADeviceOrFifoIsRefusedInsteadOfReadForever) {
  Scratch dir;
  const fs::path fifo = dir / "pipe.zs";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  struct Case {
    std::string name;
    std::string diagnostic;
  };
  // clang-format off
  const Case includes[] = {
      {"/dev/zero",          "cannot read include file '/dev/zero': not a regular file"},  // never ends
      {"/dev/stdin",         "include file '/dev/stdin'"},  // waits for input (whatever it is here)
      {fifo.string(),        "': not a regular file"},      // waits for a writer
      {dir.path.string(),    "': Is a directory"},
  };
  // clang-format on
  for (const Case& c : includes) {
    SCOPED_TRACE(c.name);
    const as::Result r = as::AssembleText(".include \"" + c.name + "\"\nhalt\n", "inc.zs");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.diagnostics.find("inc.zs:1:10: error: "), std::string::npos) << r.diagnostics;
    EXPECT_NE(r.diagnostics.find(c.diagnostic), std::string::npos) << r.diagnostics;
  }
}

// Sources whose size or shape once cost a stack overflow or minutes of layout: each assembles or
// gives its diagnostic. (Two blocks sized by a label behind them double the layout in every pass
// until the size limit and never settle; each layout pass used to walk every byte of them.)
TEST(HostileAssembler, LongChainsDeepNestingAndGrowingLayouts) {
  struct Case {
    const char* what;
    std::string source;
    const char* diagnostic;  // nullptr: assembles
  };
  const Case cases[] = {
      {"a chain of 100,000 terms", " li r1, 0" + Repeat("+1", 99'999) + "\n halt\n", nullptr},
      {"a chain of 100,000 mixed operators", " .word 1" + Repeat("*1-0|0", 30'000) + "\n", nullptr},
      {"100,000 parentheses", " li r1, " + Repeat("(", 100'000) + "1" + Repeat(")", 100'000),
       "1:209: error: expression nested too deeply"},
      {"100,000 unary minus signs", " .byte " + Repeat("-", 100'000) + "1",
       "1:208: error: expression nested too deeply"},
      {"blocks sized by a later label", "  .space start\n  .space start\nstart: halt\n", "error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const as::Result r = as::AssembleText(c.source, "h.zs");
    if (!c.diagnostic) {
      EXPECT_TRUE(r.ok) << r.diagnostics.substr(0, 200);
      continue;
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errors, 1);
    EXPECT_NE(r.diagnostics.find(c.diagnostic), std::string::npos) << r.diagnostics.substr(0, 200);
  }
  const as::Result chain = as::AssembleText(cases[0].source, "h.zs");
  ASSERT_EQ(chain.image.size(), 32u + 8);
  EXPECT_EQ(Load32(chain.image.data() + 34), 99'999u);  // li r1, imm32
}

// 23 files, each including the next twice: 2^22 inclusions unless bounded. The bound stops the
// build with one diagnostic naming the chain of includes that reached it.
TEST(HostileAssembler, IncludesThatMultiplyStopAtTheBound) {
  Scratch dir;
  for (int i = 0; i < 22; ++i) {
    const std::string next = "b" + std::to_string(i + 1) + ".zs";
    WriteAll(dir / ("b" + std::to_string(i) + ".zs"),
             ".include \"" + next + "\"\n.include \"" + next + "\"\n");
  }
  WriteAll(dir / "b22.zs", ".set X, 1\n");
  const fs::path top = dir / "b0.zs";
  const as::Result r = as::AssembleFile(top.string());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.errors, 1) << r.diagnostics.substr(0, 2000);
  EXPECT_NE(r.diagnostics.find("error: more than 10000 inclusions (include chain: " + top.string() +
                               ":1 -> " + (dir / "b1.zs").string() + ":1 -> "),
            std::string::npos)
      << r.diagnostics.substr(0, 2000);
}

}  // namespace
}  // namespace zek::hostile
