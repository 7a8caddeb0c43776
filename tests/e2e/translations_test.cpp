// zekrun --dump-translations: the blocks of a run listed with their machine instructions and host
// code, and what the listing shows of the translator: a jump on a flag over one instruction made
// without a branch, and a run that can be stopped counting no instructions.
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

TEST(ZekrunTranslations, NeedTheTranslatingEngine) {
  ScratchDir dir;
  const RunResult run = RunZekrun(dir, "--engine interpret --dump-translations t.txt x.zek");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.errors.rfind("zekrun: --dump-translations", 0), 0u) << run.errors;
  EXPECT_FALSE(std::filesystem::exists(dir / "t.txt"));
}

}  // namespace
}  // namespace zek::test
