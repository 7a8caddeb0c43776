// zekdbg driven as a script through a pipe: each row runs a few commands on one small program
// and compares everything printed (standard output and error together) and the exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "debug_util.h"

namespace zek {
namespace {

// Addresses: square 0x66, name 0x6C, counter 0x74, frame 0x78; the stores into counter are at
// 0x2E and 0x3A, the display call at 0x4C (step 20), the halt at 0x64 (step 26).
constexpr char kProgram[] = R"(        .memory 0x2000
        .stack  stack
start:  li      r1, 6
        call    square
        mov     r3, r1
        li      r4, counter
        stw     r3, [r4]
        li      r1, 7
        call    square
        add     r3, r1
        stw     r3, [r4]
        li      r1, 16
        li      r2, 8
        li      r3, 4
        li      r4, frame
        trap    1, 2
        li      r1, name
        trap    3, 1
        li      r1, counter
        li      r3, 4
        trap    3, 8
        halt
square: mov     r2, r1
        mul     r1, r2
        ret
name:   .byte   "out.bin", 0
counter: .word  0
frame:  .space  128
stack:  .space  64
)";

struct Output {
  std::string text;
  int status = -1;
};

// Runs `zekdbg args` in `dir` with `commands` on standard input.
Output RunZekdbg(const std::filesystem::path& dir, const std::string& args,
                 const std::string& commands) {
  { std::ofstream(dir / "commands.txt") << commands; }
  const std::string line =
      "cd '" + dir.string() + "' && '" ZEKDBG_PATH "' " + args + " < commands.txt 2>&1";
  Output out;
  FILE* p = ::popen(line.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.text.append(buf, n);
  const int status = ::pclose(p);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

struct Row {
  const char* name;
  const char* commands;
  const char* expected;
  int status = 0;
};

const char kRegistersAtEnd[] =
    "r0  0x00000008  r1  0x00000074  r2  0x00000010  r3  0x00000004\n"
    "r4  0x00000078  r5  0x00000000  r6  0x00000000  r7  0x00000000\n"
    "r8  0x00000000  r9  0x00000000  r10 0x00000000  r11 0x00000000\n"
    "r12 0x00000000  r13 0x00000000  r14 0x00000000  r15 0x00000000\n"
    "s0  0x000000F8  s1  0x00000602  s2  0x00000064  s3  0x00000000\n"
    "s4  0x00000000  s5  0x00000000  s6  0x00000000  s7  0x00000000\n"
    "s8  0x00000000  s9  0x00000000  s10 0x00000000  s11 0x00000000\n"
    "s12 0x00000000  s13 0x00000000  s14 0x00000000  s15 0x00000000\n"
    "flags [PF] previous []\n"
    "x0  0x00000000  x1  0x00000000  x2  0x00000000  x3  0x00000000\n"
    "x4  0x00000000  x5  0x00000000  x6  0x00000000  x7  0x00000000\n"
    "x8  0x00000000  x9  0x00000000  x10 0x00000000  x11 0x00000000\n"
    "x12 0x00000000  x13 0x00000000  x14 0x00000000  x15 0x00000000\n";

// clang-format off
const Row kRows[] = {
  {"run to the end", "run\n",
   "Program ended: halt at 0x00000064, step 26\n"},
  {"stepi and disassemble", "si 2\ndisassemble 0x64\n",
   "=> 0x00000066: mov r2, r1\n"
   "   0x00000064: halt\n"
   "=> 0x00000066: mov r2, r1\n"
   "   0x00000068: mul r1, r2\n"
   "   0x0000006A: ret\n"
   "   0x0000006C: .byte 0x6f, 0x75\n"
   "   0x0000006E: perm r4, z321\n"
   "   0x00000070: peek r2\n"
   "   0x00000072: mov r6, r14\n"},
  {"break, finish, continue", "finish\nb 0x66\nr\nfinish\nc\nc\n",
   "Cannot do that: there is no call to return from.\n"
   "Breakpoint 1 at 0x00000066\n"
   "Breakpoint 1\n=> 0x00000066: mov r2, r1\n"
   "=> 0x00000028: mov r3, r1\n"
   "Breakpoint 1\n=> 0x00000066: mov r2, r1\n"
   "Program ended: halt at 0x00000064, step 26\n", 1},
  {"conditional break", "b 0x66 if r1 == 7\nr\np r1\np r1 * r1 + 1\n",
   "Breakpoint 1 at 0x00000066\n"
   "Breakpoint 1\n=> 0x00000066: mov r2, r1\n"
   "= 0x00000007 (7)\n"
   "= 0x00000032 (50)\n"},
  {"tbreak, info breakpoints, delete",
   "tbreak 0x66\nb 0x66 if r1 == 7\ninfo b\nr\nc\ninfo b\nd 2\ninfo b\nd 9\n",
   "Temporary breakpoint 1 at 0x00000066\n"
   "Breakpoint 2 at 0x00000066\n"
   "Num  Type        Address     What\n"
   "1    tbreakpoint 0x00000066  0x66\n"
   "2    breakpoint  0x00000066  0x66 if r1 == 7\n"
   "Breakpoint 1\n=> 0x00000066: mov r2, r1\n"
   "Breakpoint 2\n=> 0x00000066: mov r2, r1\n"
   "Num  Type        Address     What\n"
   "2    breakpoint  0x00000066  0x66 if r1 == 7, hit 1 time\n"
   "No breakpoints or watchpoints.\n"
   "zekdbg: delete: no breakpoint or watchpoint 9\n", 1},
  {"next over a call, until", "n\nn\nn\nuntil 0x64\n",
   "=> 0x00000024: call 0x00000066\n"
   "=> 0x00000028: mov r3, r1\n"
   "=> 0x0000002A: li r4, 116\n"
   "=> 0x00000064: halt\n"},
  {"watch, forwards and backwards", "watch 0x74\nc\nc\nc\nrc\nrc\nrc\n",
   "Watchpoint 1: 0x00000074, 4 bytes\n"
   "Watchpoint 1: 0x00000000 -> 0x00000024\n=> 0x00000030: li r1, 7\n"
   "Watchpoint 1: 0x00000024 -> 0x00000055\n=> 0x0000003C: li r1, 16\n"
   "Program ended: halt at 0x00000064, step 26\n"
   "Watchpoint 1: 0x00000024 -> 0x00000055\n=> 0x0000003A: stw r3, [r4]\n"
   "Watchpoint 1: 0x00000000 -> 0x00000024\n=> 0x0000002E: stw r3, [r4]\n"
   "No more reverse-execution history.\n=> 0x00000020: li r1, 6\n"},
  {"set var, x, print", "si 3\nset var r5 = 0x1234\nset var [0x74] = r5 + 1\nset var b[0x77] = 0xAB\n"
   "x/2w 0x74\nx/4b 0x74\np pc\n",
   "=> 0x00000068: mul r1, r2\n"
   "0x00000074: 0xAB001235 0x00000000\n"
   "0x00000074: 0x35 0x12 0x00 0xAB\n"
   "= 0x00000068 (104)\n"},
  {"reverse-stepi, reverse-continue to a breakpoint", "b 0x66\nr\nc\nrsi 2\nrc\nrc\n",
   "Breakpoint 1 at 0x00000066\n"
   "Breakpoint 1\n=> 0x00000066: mov r2, r1\n"
   "Breakpoint 1\n=> 0x00000066: mov r2, r1\n"
   "=> 0x00000030: li r1, 7\n"
   "Breakpoint 1\n=> 0x00000066: mov r2, r1\n"
   "No more reverse-execution history.\n=> 0x00000020: li r1, 6\n"},
  {"no change in the past; forward replay to the present", "si 5\nrsi 2\nset var r6 = 1\nsi 2\nset var r6 = 1\np r6\n",
   "=> 0x00000028: mov r3, r1\n"
   "=> 0x00000068: mul r1, r2\n"
   "zekdbg: the state lies in the recorded past; go forward to the present to change it\n"
   "=> 0x00000028: mov r3, r1\n"
   "= 0x00000001 (1)\n", 1},
  {"info display around the display call", "si 19\ninfo display\nsi\ninfo display\nrsi\ninfo display\n",
   "=> 0x0000004C: trap 1, 2\n"
   "mode 0 (off), 8 bits per pixel, 256 x 192, frame none\n"
   "=> 0x00000050: li r1, 108\n"
   "mode 4, 8 bits per pixel, 16 x 8, frame at 0x00000078\n"
   "=> 0x0000004C: trap 1, 2\n"
   "mode 0 (off), 8 bits per pixel, 256 x 192, frame none\n"},
  {"info files, registers at the end", "c\ninfo files\ninfo registers\nsi\n",
   "Program ended: halt at 0x00000064, step 26\n"
   "slot  1: free\nslot  2: free\nslot  3: free\nslot  4: free\nslot  5: free\nslot  6: free\n"
   "slot  7: free\nslot  8: free\nslot  9: free\nslot 10: free\nslot 11: free\nslot 12: free\n"
   "slot 13: free\nslot 14: free\nslot 15: free\nslot 16: created, 4 bytes\n",
   1},
  {"dump frame", "until 0x50\ndump frame frame.png\n",
   "=> 0x00000050: li r1, 108\nFrame 16 x 8 written to frame.png\n"},
  {"errors", "rsi\nfoo\nb\nx/2q 0\np 1 +\nb nowhere\nrun\nrun\n",
   "Cannot do that: the program has not started.\n"
   "zekdbg: unknown command 'foo' (see help)\n"
   "zekdbg: break: a location is needed\n"
   "zekdbg: x: the format is /Nw or /Nb\n"
   "zekdbg: expected an expression\n"
   "zekdbg: undefined symbol 'nowhere'\n"
   "Program ended: halt at 0x00000064, step 26\n"
   "Cannot do that: the program has started already.\n", 1},
};
// clang-format on

class Session : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(test::AssembleTo(kProgram, dir.path / "prog.zek"), ""); }
  test::ScratchDir dir;
};

TEST_F(Session, CommandTable) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    std::filesystem::remove_all(dir.path / "vmdat", ec);
    const Output out = RunZekdbg(dir.path, "prog.zek", row.commands);
    std::string expected = row.expected;
    if (std::string(row.name) == "info files, registers at the end") {
      expected += kRegistersAtEnd;
      expected += "The program has ended (halt at 0x00000064).\n";
    }
    EXPECT_EQ(out.text, expected);
    EXPECT_EQ(out.status, row.status);
  }
}

// The file the program writes holds one word, written once, however the session moved.
TEST_F(Session, FilesAreWrittenOnceAcrossReverseExecution) {
  const Output out = RunZekdbg(dir.path, "prog.zek", "c\nrsi 3\nc\nrc\nc\nrsi 20\nsi 20\n");
  EXPECT_EQ(out.status, 0) << out.text;
  std::ifstream in(dir.path / "vmdat" / "out.bin", std::ios::binary);
  std::string bytes(16, '\0');
  in.read(bytes.data(), 16);
  EXPECT_EQ(bytes.substr(0, size_t(in.gcount())), std::string("\x55\0\0\0", 4));
}

TEST_F(Session, CommandLine) {
  { std::ofstream(dir.path / "script.txt") << "b 0x66\nr\np r1\n"; }
  { std::ofstream(dir.path / "keys.txt") << "# keys\n3 key-down left\n"; }
  { std::ofstream(dir.path / "bad.txt") << "3 key-down left\n4 jump\n"; }
  struct Case {
    const char* args;
    int status;
    const char* starts;  // the output's beginning
  };
  // clang-format off
  const Case cases[] = {
    {"-x script.txt prog.zek", 0, "Breakpoint 1 at 0x00000066\nBreakpoint 1\n=> 0x00000066: mov r2, r1\n= 0x00000006 (6)\n"},
    {"--version", 0, "zekdbg 0.1.0"},
    {"--help", 0, "Debugs a Zekora image"},
    {"", 2, "zekdbg: IMAGE is required"},
    {"--bogus prog.zek", 2, "zekdbg: "},
    {"--engine warp prog.zek", 2, "zekdbg: "},
    {"-x missing.txt prog.zek", 2, "zekdbg: cannot read missing.txt"},
    {"missing.zek", 1, "zekdbg: cannot load missing.zek: "},
    {"--engine reference prog.zek", 0, "Program ended: halt at 0x00000064, step 26\n"},
    {"--engine interpret prog.zek", 0, "Program ended: halt at 0x00000064, step 26\n"},
    {"--input keys.txt prog.zek", 0, "Program ended: halt at 0x00000064, step 26\n"},
    {"--input bad.txt prog.zek", 2, "zekdbg: --input bad.txt: line 2: unknown event 'jump'\n"},
    {"--input none.txt prog.zek", 1, "zekdbg: cannot read none.txt: No such file or directory\n"},
    {"--symbols missing.zsym prog.zek", 1,
     "zekdbg: cannot load prog.zek: missing.zsym: No such file or directory\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Output out = RunZekdbg(dir.path, c.args, "c\n");
    EXPECT_EQ(out.status, c.status) << out.text;
    EXPECT_EQ(out.text.substr(0, std::strlen(c.starts)), c.starts) << out.text;
  }
}

// With the symbol file zekasm writes beside the image: labels, FILE:LINE, source lines.
// clang-format off
const Row kSourceRows[] = {
  {"break at a label and a line, bt, list", "b square\nb prog.zs:10\ninfo b\nr\nbt\nlist\nc\nc\n",
   "Breakpoint 1 at 0x00000066 <square> prog.zs:23\n"
   "Breakpoint 2 at 0x00000038 <start+0x18> prog.zs:10\n"
   "Num  Type        Address     What\n"
   "1    breakpoint  0x00000066  square\n"
   "2    breakpoint  0x00000038  prog.zs:10\n"
   "Breakpoint 1\n=> 0x00000066 <square> prog.zs:23: mov r2, r1\n"
   "#0  0x00000066 <square> prog.zs:23\n"
   "#1  0x00000028 <start+0x8> prog.zs:5\n"
   "   18            trap    3, 1\n"
   "   19            li      r1, counter\n"
   "   20            li      r3, 4\n"
   "   21            trap    3, 8\n"
   "   22            halt\n"
   "=> 23    square: mov     r2, r1\n"
   "   24            mul     r1, r2\n"
   "   25            ret\n"
   "   26    name:   .byte   \"out.bin\", 0\n"
   "   27    counter: .word  0\n"
   "Breakpoint 1\n=> 0x00000066 <square> prog.zs:23: mov r2, r1\n"
   "Breakpoint 2\n=> 0x00000038 <start+0x18> prog.zs:10: add r3, r1\n"},
  {"step into a call, next out of it", "s\ns\ns\ns\nn\nn\n",
   "=> 0x00000024 <start+0x4> prog.zs:4: call square\n"
   "=> 0x00000066 <square> prog.zs:23: mov r2, r1\n"
   "=> 0x00000068 <square+0x2> prog.zs:24: mul r1, r2\n"
   "=> 0x0000006A <square+0x4> prog.zs:25: ret\n"
   "=> 0x00000028 <start+0x8> prog.zs:5: mov r3, r1\n"
   "=> 0x0000002A <start+0xA> prog.zs:6: li r4, 116\n"},
  {"finish, next, reverse-step", "b square\nr\nfinish\nn\nn\nn\nrs\nrs\nrs\n",
   "Breakpoint 1 at 0x00000066 <square> prog.zs:23\n"
   "Breakpoint 1\n=> 0x00000066 <square> prog.zs:23: mov r2, r1\n"
   "=> 0x00000028 <start+0x8> prog.zs:5: mov r3, r1\n"
   "=> 0x0000002A <start+0xA> prog.zs:6: li r4, 116\n"
   "=> 0x0000002E <start+0xE> prog.zs:7: stw r3, [r4]\n"
   "=> 0x00000030 <start+0x10> prog.zs:8: li r1, 7\n"
   "=> 0x0000002E <start+0xE> prog.zs:7: stw r3, [r4]\n"
   "=> 0x0000002A <start+0xA> prog.zs:6: li r4, 116\n"
   "=> 0x00000028 <start+0x8> prog.zs:5: mov r3, r1\n"},
  {"watch a label, print and x with symbols, until", "watch counter\nc\np counter + 4\nx/2w counter\nuntil\nuntil\n",
   "Watchpoint 1: 0x00000074, 4 bytes\n"
   "Watchpoint 1: 0x00000000 -> 0x00000024\n=> 0x00000030 <start+0x10> prog.zs:8: li r1, 7\n"
   "= 0x00000078 (120)\n"
   "0x00000074 <counter>: 0x00000024 0x00000000\n"
   "=> 0x00000034 <start+0x14> prog.zs:9: call square\n"
   "=> 0x00000038 <start+0x18> prog.zs:10: add r3, r1\n"},
  {"unknown lines and names", "b prog.zs:99\nb nothing\n",
   "zekdbg: no code at prog.zs:99\n"
   "zekdbg: undefined symbol 'nothing'\n", 1},
};
// clang-format on

TEST_F(Session, SourceLevelTable) {
  { std::ofstream(dir.path / "prog.zs") << kProgram; }
  const std::string assemble =
      "cd '" + dir.path.string() + "' && '" ZEKASM_PATH "' -o prog.zek prog.zs";
  ASSERT_EQ(std::system(assemble.c_str()), 0);
  ASSERT_TRUE(std::filesystem::exists(dir.path / "prog.zsym"));
  for (const Row& row : kSourceRows) {
    SCOPED_TRACE(row.name);
    const Output out = RunZekdbg(dir.path, "prog.zek", row.commands);
    EXPECT_EQ(out.text, row.expected);
    EXPECT_EQ(out.status, row.status);
  }
}

// A broken symbol file beside the image costs the symbols, not the session.
TEST_F(Session, BrokenSymbolFileBesideTheImageIsAWarning) {
  { std::ofstream(dir.path / "prog.zsym") << "not symbols\n"; }
  const Output out = RunZekdbg(dir.path, "prog.zek", "c\n");
  EXPECT_EQ(out.text,
            "zekdbg: warning: no symbols: prog.zsym: not a symbol file (no 'zsym 1' line)\n"
            "Program ended: halt at 0x00000064, step 26\n");
  EXPECT_EQ(out.status, 0);
}

// A symbol file zekasm wrote for another build of the program names the wrong lines: beside the
// image it costs the symbols with a warning, named with --symbols it refuses the session.
TEST_F(Session, SymbolFileOfAnotherBuildIsNotUsed) {
  { std::ofstream(dir.path / "prog.zs") << kProgram; }
  const std::string assemble = "cd '" + dir.path.string() +
                               "' && '" ZEKASM_PATH
                               "' -o old.zek --symbols prog.zsym prog.zs && cp prog.zsym old.zsym";
  ASSERT_EQ(std::system(assemble.c_str()), 0);
  ASSERT_EQ(test::AssembleTo("start: li r1, 5\n halt\n", dir.path / "prog.zek"), "");
  const Output beside = RunZekdbg(dir.path, "prog.zek", "c\n");
  EXPECT_EQ(
      beside.text.rfind("zekdbg: warning: no symbols: prog.zsym: made for another image (", 0), 0u)
      << beside.text;
  EXPECT_NE(beside.text.find("Program ended: halt at 0x00000024, step 2\n"), std::string::npos)
      << beside.text;
  EXPECT_EQ(beside.status, 0);
  const Output named = RunZekdbg(dir.path, "--symbols old.zsym prog.zek", "c\n");
  EXPECT_NE(named.text.find("old.zsym: made for another image ("), std::string::npos) << named.text;
  EXPECT_NE(named.status, 0);
  // The build it was made for takes it.
  const Output own = RunZekdbg(dir.path, "--symbols old.zsym old.zek", "b square\n");
  EXPECT_EQ(own.text, "Breakpoint 1 at 0x00000066 <square> prog.zs:23\n");
}

// A fault ends the program with where and why; the state before it is one step back.
TEST(SessionFault, IsReportedAndCanBeSteppedBackFrom) {
  test::ScratchDir dir;
  ASSERT_EQ(test::AssembleTo("        .memory 0x100\n"
                             "start:  li.w32 r1, 0x100000\n"
                             "        stw     r1, [r1]\n"
                             "        halt\n",
                             dir.path / "prog.zek"),
            "");
  const Output out = RunZekdbg(dir.path, "prog.zek", "c\nrsi\np r1\nsi\n");
  EXPECT_EQ(out.text,
            "Program ended: fault at 0x00000026: 0x00100000 beyond the limit 0x00000128, step 2\n"
            "=> 0x00000026: stw r1, [r1]\n"
            "= 0x00100000 (1048576)\n"
            "Program ended: fault at 0x00000026: 0x00100000 beyond the limit 0x00000128, step 2\n");
  EXPECT_EQ(out.status, 0);
}

}  // namespace
}  // namespace zek
