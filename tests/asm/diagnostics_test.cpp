// Bad sources and the diagnostics they must give; the command-line tools' exit status and files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "asm/assembler.h"
#include "support/machine_util.h"

namespace zek::as {
namespace {

struct BadCase {
  const char* source;
  const char* diagnostic;  // "line:col: error: message" after "test.zs:"
};

// clang-format off
const BadCase kBad[] = {
  {"  frob r1, r2",                      "1:3: error: unknown mnemonic 'frob'"},
  {"  mov r16, r1",                      "1:7: error: bad register 'r16'"},
  {"  ldw r1, [s2]",                     "1:12: error: expected an address register r0..r15"},
  {"  add r1, x2",                       "1:3: error: invalid operands for 'add'"},
  {"  li r1, 0x100000000",               "1:10: error: immediate out of range"},
  {"  li.w16 r1, 0x12345",               "1:14: error: immediate does not fit the 16-bit form"},
  {"  ldw.w16 r1, [r2+0x8000]",          "1:15: error: displacement does not fit the 16-bit form"},
  {"  ldw r1, [r2-0x80000001]",          "1:11: error: displacement out of range"},
  {"  addq r1, 3",                       "1:12: error: 'addq' adds only 1, 2, 4, 8, 10, 12, 16, 24 or their negatives"},
  {"  perm r1, 0124",                    "1:12: error: unknown byte pattern '0124'"},
  {"  trap 256",                         "1:8: error: trap number out of range 0..255"},
  {"  add r1, w2:[r2]",                  "1:11: error: the second window is only for loads and stores"},
  {"  jmp.c.nz r3",                      "1:3: error: 'jmp' takes one condition, not a pair"},
  {"  add.nz r1, r2",                    "1:3: error: 'add' takes no condition"},
  {"  jr.zz x",                          "1:3: error: unknown suffix '.zz' on 'jr'"},
  {"  jmp nowhere",                      "1:7: error: undefined symbol 'nowhere'"},
  {"a: halt\na: halt",                   "2:1: error: duplicate symbol 'a' (first defined on line 1)"},
  {"  jr.w16 far\n  .org 0x10020\nfar: halt", "1:10: error: branch target out of reach of the 16-bit form"},
  {"  jmp.w16 0x10000",                  "1:11: error: target beyond the 16-bit absolute form"},
  {"  .ascii \"abc",                     "1:10: error: unterminated string"},
  {"  .byte 'a",                         "1:9: error: unterminated character literal"},
  {"  .byte 256",                        "1:9: error: value 256 does not fit in 8 bits"},
  {"  .byte 0x1g",                       "1:9: error: bad number '0x1g'"},
  {"  .org 0x40\n  .org 0x30",           "2:8: error: '.org' cannot move backward"},
  {"  .frob 1",                          "1:3: error: unknown directive '.frob'"},
  {"  .include \"missing.zs\"",          "1:12: error: cannot find include file 'missing.zs'"},
  {"  .word 1 / 0",                      "1:11: error: division by zero"},
};
// clang-format on

TEST(Diagnostics, EachBadSourceGivesItsMessage) {
  for (const BadCase& c : kBad) {
    Result r = AssembleText(c.source, "test.zs");
    EXPECT_FALSE(r.ok) << c.source;
    EXPECT_TRUE(r.image.empty()) << c.source;
    EXPECT_EQ(r.diagnostics.rfind(std::string("test.zs:") + c.diagnostic + "\n", 0), 0u)
        << c.source << "\n"
        << r.diagnostics;
  }
}

TEST(Diagnostics, EveryErrorIsReportedWithItsLineAndCaret) {
  Result r = AssembleText("start: frob\n\tli r1, undefined\n  halt\n  mov r1, r99\n", "multi.zs");
  EXPECT_EQ(r.errors, 3);
  EXPECT_EQ(r.diagnostics,
            "multi.zs:1:8: error: unknown mnemonic 'frob'\n"
            "start: frob\n"
            "       ^\n"
            "multi.zs:2:9: error: undefined symbol 'undefined'\n"
            "\tli r1, undefined\n"
            "\t       ^\n"
            "multi.zs:4:11: error: bad register 'r99'\n"
            "  mov r1, r99\n"
            "          ^\n");
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::ScratchPath("zekasm-test");
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  int Run(const std::string& command) {
    return std::system((command + " >" + dir_ + "/out.txt 2>" + dir_ + "/err.txt").c_str());
  }
  std::string Read(const std::string& name) {
    std::stringstream s;
    s << std::ifstream(dir_ + "/" + name).rdbuf();
    return s.str();
  }
  std::string dir_;
};

TEST_F(Files, IncludesResolveBesideTheFileThenInIncludeDirectories) {
  std::filesystem::create_directories(dir_ + "/lib");
  Write("lib/consts.zs", ".equ VALUE, 42\n.include \"more.zs\"\n");
  Write("lib/more.zs", ".equ MORE, 1\n");
  std::string main = Write("main.zs", ".include \"consts.zs\"\n.byte VALUE + MORE\n");
  Options o;
  o.includeDirs = {dir_ + "/lib"};
  Result r = AssembleFile(main, o);
  ASSERT_TRUE(r.ok) << r.diagnostics;
  EXPECT_EQ(r.image.back(), 43);
  EXPECT_FALSE(AssembleFile(main).ok);  // without -I the file is not found
}

TEST_F(Files, IncludeLoopIsAnError) {
  Write("a.zs", ".include \"b.zs\"\n");
  Write("b.zs", "  halt\n.include \"a.zs\"\n");
  Result r = AssembleFile(dir_ + "/a.zs");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.diagnostics.find("b.zs:2:10: error: include loop: 'a.zs' is already being included"),
            std::string::npos)
      << r.diagnostics;
}

TEST_F(Files, ZekasmExitsWithOneAndLeavesNoImageOnError) {
  const std::string image = dir_ + "/bad.zek";
  Write("bad.zek", "stale");
  std::string bad = Write("bad.zs", "  nop\n");
  EXPECT_NE(Run(std::string(ZEKASM_PATH) + " -o " + image + " " + bad), 0);
  EXPECT_FALSE(std::filesystem::exists(image));
  EXPECT_NE(Read("err.txt").find("bad.zs:1:3: error: unknown mnemonic 'nop'"), std::string::npos);

  std::string good = Write("good.zs", "start: halt\n");
  EXPECT_EQ(Run(std::string(ZEKASM_PATH) + " --listing " + good), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/good.zek"));
  EXPECT_NE(Read("out.txt").find("00000020  00 FF"), std::string::npos);
  EXPECT_EQ(Run(std::string(ZEKDIS_PATH) + " " + dir_ + "/good.zek"), 0);
  EXPECT_NE(Read("out.txt").find("halt"), std::string::npos);
  EXPECT_NE(Run(std::string(ZEKDIS_PATH) + " " + good), 0);  // a source is no image
  EXPECT_EQ(Read("err.txt").rfind("zekdis: ", 0), 0u);
  EXPECT_NE(Run(std::string(ZEKDIS_PATH) + " --start 12x " + dir_ + "/good.zek"), 0);
  EXPECT_NE(Run(std::string(ZEKASM_PATH) + " " + dir_ + "/absent.zs"), 0);
  EXPECT_EQ(Run(std::string(ZEKASM_PATH) + " --help"), 0);
  EXPECT_EQ(Run(std::string(ZEKDIS_PATH) + " --version"), 0);
}

}  // namespace
}  // namespace zek::as
