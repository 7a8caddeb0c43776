// zekrun --dump-translations: the blocks of a run listed with their machine instructions and host
// code, and what the listing shows of the translator: a jump on a flag over one instruction made
// without a branch, a run that can be stopped counting no instructions, and hot loops that build
// no flag byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "asm/assembler.h"
#include "run_util.h"

namespace zek::test {
namespace {

std::vector<std::string> Lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ZekrunTranslations, ListEachBlockWithItsHostCode) {
  ScratchDir dir;
  const as::Result r = as::AssembleText(R"(
start:  li r1, 0x12345678
        li r7, 0xEDB88320
        li r3, 5000
        mov s15, r3
bit:    shr r1
        jr.nc next
        xor r1, r7
next:   jr.d15 bit
        halt
)",
                                        "prog.zs");
  ASSERT_TRUE(r.ok) << r.diagnostics;
  ASSERT_TRUE(enc::WriteFile((dir / "prog.zek").string(), r.image));
  const RunResult run = RunZekrun(dir, "--engine translate --dump-translations t.txt prog.zek");
  if (run.status == 2 && run.errors.find("no translator") != std::string::npos) {
    GTEST_SKIP() << "no translator in this build";
  }
  ASSERT_EQ(run.status, 0) << run.errors;

  // The block of the loop: its machine instructions, then its host code.
  const std::vector<std::string> lines = Lines(dir / "t.txt");
  size_t block = lines.size();
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].rfind("; block ", 0) == 0 && lines[i + 1].find("shr r1") != std::string::npos) {
      block = i;
    }
  }
  ASSERT_LT(block, lines.size()) << "no block starts at the loop";
  std::vector<std::string> guest, host;
  for (size_t i = block + 1; i < lines.size() && !lines[i].empty(); ++i) {
    (lines[i].rfind("    ", 0) == 0 ? host : guest).push_back(lines[i]);
  }
  ASSERT_GE(guest.size(), 4u);
  EXPECT_NE(guest[1].find("jr.nc"), std::string::npos) << guest[1];
  EXPECT_NE(guest[2].find("xor r1, r7"), std::string::npos) << guest[2];
  ASSERT_FALSE(host.empty());

  bool select = false;
  for (const std::string& line : host) {
    std::istringstream fields(line);
    std::string address, mnemonic;
    fields >> address >> mnemonic;
    if (mnemonic.rfind("cmov", 0) == 0) select = true;
    // The jump over the xor is gone: no branch on the carry.
    EXPECT_TRUE(mnemonic != "jb" && mnemonic != "jnb" && mnemonic != "jc" && mnemonic != "jnc")
        << line;
    // Stoppable runs look at the stop request and count nothing.
    if (line.find("r14") != std::string::npos) {
      EXPECT_NE(line.find("byte ptr [r14]"), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(select) << "no conditional move in the loop's host code";
}

// Hot loops whose flag bytes only an exit could see (a load or store that may fault, the end of
// the loop) or that only the next branch reads: the host loop, from its back edge's target to
// the back edge, builds none of them (no lahf, seto or setcc), whatever registers change.
TEST(ZekrunTranslations, HotLoopsBuildNoFlagBytes) {
  struct Case {
    const char* name;
    const char* source;
  };
  const Case cases[] = {
      {"copy", R"(
        .memory 0x8000
start:  li r2, 0x1000
        li r3, 0x3000
        li r4, 4000
        mov s14, r4
copy:   ldb r5, [r2]
        stb r5, [r3]
        addq r2, 1
        addq r3, 1
        jr.d14 copy
        halt
)"},
      {"sum to an address", R"(
        .memory 0x8000
start:  li r1, 0
        li r2, 0x1000
        li r9, 0x2000
sum:    ldb r4, [r2]
        add r1, r4
        addq r2, 1
        cmp r9, r2
        jr.nc sum
        halt
)"},
      {"registers and shifts", R"(
start:  li r4, 1
        li r12, 5000
mix:    mov r8, r4
        shr r8, 3
        shl r4, 1
        xor r4, r8
        add r4, r12
        addq r12, -1
        jr.nz mix
        halt
)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const as::Result r = as::AssembleText(c.source, "prog.zs");
    ASSERT_TRUE(r.ok) << r.diagnostics;
    ASSERT_TRUE(enc::WriteFile((dir / "prog.zek").string(), r.image));
    const RunResult run = RunZekrun(dir, "--engine translate --dump-translations t.txt prog.zek");
    if (run.status == 2 && run.errors.find("no translator") != std::string::npos) {
      GTEST_SKIP() << "no translator in this build";
    }
    ASSERT_EQ(run.status, 0) << run.errors;

    // Host lines: address, mnemonic, operands. A backward jump inside the listing closes a loop.
    struct Line {
      uint64_t address;
      std::string mnemonic, text;
      uint64_t target;
    };
    std::vector<Line> host;
    for (const std::string& line : Lines(dir / "t.txt")) {
      if (line.rfind("    ", 0) != 0) continue;
      std::istringstream fields(line);
      std::string address, mnemonic, operand;
      fields >> address >> mnemonic >> operand;
      Line l{std::stoull(address, nullptr, 16), mnemonic, line, 0};
      if (mnemonic[0] == 'j' && operand.rfind("0x", 0) == 0)
        l.target = std::stoull(operand, nullptr, 16);
      host.push_back(l);
    }
    int loops = 0;
    for (size_t j = 0; j < host.size(); ++j) {
      if (host[j].target == 0 || host[j].target > host[j].address) continue;
      size_t from = j;
      while (from > 0 && host[from].address > host[j].target) --from;
      if (host[from].address != host[j].target) continue;  // not inside this block
      ++loops;
      for (size_t i = from; i <= j; ++i) {
        const std::string& m = host[i].mnemonic;
        EXPECT_TRUE(m != "lahf" && m.rfind("set", 0) != 0) << host[i].text;
      }
    }
    EXPECT_GE(loops, 1) << "no loop in the host code";
  }
}

TEST(ZekrunTranslations, NeedTheTranslatingEngine) {
  ScratchDir dir;
  const RunResult run = RunZekrun(dir, "--engine interpret --dump-translations t.txt x.zek");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.errors.rfind("zekrun: --dump-translations", 0), 0u) << run.errors;
  EXPECT_FALSE(std::filesystem::exists(dir / "t.txt"));
}

}  // namespace
}  // namespace zek::test
