// zekdbg driven as a script through a pipe: each row runs a few commands on one small program
// and compares everything printed (standard output and error together) and the exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// What one zekdbg run left behind. The values given here are those of a run that could not be
// started: no text, and a status no exiting process can report.
struct Output {
  // Standard output and standard error share one pipe, so errors stand in the text among the
  // ordinary output, and the tables can check where they fall.
  std::string text;
  // Stays -1 when popen fails. An exit status lies in 0..255, so -1 matches none of the statuses
  // the tests expect.
  int status = -1;
};

// Runs `zekdbg args` in `dir` with `commands` on standard input.
Output RunZekdbg(const std::filesystem::path& dir, const std::string& args,
                 const std::string& commands) {
  { std::ofstream(dir / "commands.txt") << commands; }
  // The block above closes commands.txt, so the commands are on disk before the shell opens the
  // file. The cd makes relative names such as prog.zek, vmdat and frame.png refer to `dir`. `args`
  // stands unquoted, so the shell splits it: "--engine interpret prog.zek" becomes three arguments
  // and "" becomes none. The directory is in single quotes and so must not contain one.
  // ZEKDBG_PATH has to be a string literal, as it is joined to its neighbours by the compiler.
  const std::string line =
      "cd '" + dir.string() + "' && '" ZEKDBG_PATH "' " + args + " < commands.txt 2>&1";
  // Filled as the run goes on; an early return hands back the defaults of Output.
  Output out;
  FILE* p = ::popen(line.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  // The loop below reads until the other end of the pipe is closed. Reading to the end before
  // pclose matters: a listing larger than the pipe's buffer would otherwise block zekdbg, or cut
  // it off in mid-write.
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.text.append(buf, n);
  // pclose waits for the shell and returns a wait status, not the exit status itself: an exit with
  // 1 usually arrives as 256, and WEXITSTATUS turns it back into 1.
  const int status = ::pclose(p);
  // The shell's status is that of zekdbg, the last command of the line. A shell that ended by a
  // signal has no exit status and gives -1.
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// One scripted session. kRows, kSourceRows, kHabitRows and kGdbRows share this type, and their
// loops compare both the text and the status, so a row that prints the right words but exits
// differently still fails.
struct Row {
  // Shown in the trace of a failure. For one row of kRows it is also a key: CommandTable looks for
  // "info files, registers at the end" by this text.
  const char* name;
  // Commands separated by newlines. The end of this text is the end of zekdbg's standard input,
  // which ends the session; no row has to ask for that.
  const char* commands;
  // The whole output, not a part of it. Neither a prompt nor the commands themselves appear in it,
  // as the input is a file.
  const char* expected;
  // Rows that leave this out expect 0. Those with 1 contain a command that was refused, even where
  // later commands worked: the "errors" row goes on to run the program twice and still ends with
  // 1. Reaching the end of the history backwards, or a fault in the program, does not count as
  // such an error.
  int status = 0;
};

// Registers after the halt of kProgram. r1 is counter (0x74), r3 the length 4 and r4 frame (0x78),
// as the last instructions loaded them. s0 is 0x78 + 128 = 0xF8, the address of the label stack,
// since both calls have returned; s2 is 0x64, where the halt lies. A change to kProgram that moves
// its labels has to be followed here.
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
  {"a range watchpoint tells the word that changed", "watch 0x6C 12\nc\nc\nrc\n",
   "Watchpoint 1: 0x0000006C, 12 bytes\n"
   "Watchpoint 1: 0x00000000 -> 0x00000024 at 0x00000074\n=> 0x00000030: li r1, 7\n"
   "Watchpoint 1: 0x00000024 -> 0x00000055 at 0x00000074\n=> 0x0000003C: li r1, 16\n"
   "Watchpoint 1: 0x00000024 -> 0x00000055 at 0x00000074\n=> 0x0000003A: stw r3, [r4]\n"},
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
   "zekdbg: x: the format is /N with b, h, w, g (bytes, half-words, words, giants), s or i\n"
   "zekdbg: expected an expression\n"
   "zekdbg: undefined symbol 'nowhere'\n"
   "Program ended: halt at 0x00000064, step 26\n"
   "Starting the program afresh (its files in vmdat are as the last run left them).\n"
   "Program ended: halt at 0x00000064, step 26\n", 1},
};
// clang-format on

class Session : public ::testing::Test {
 protected:
  // Runs before the body of each Session test. AssembleTo writes the image alone, without a symbol
  // file, which is why the expected text of kRows has bare addresses and no labels or source
  // lines. Tests that need symbols run zekasm themselves and replace this prog.zek. The assertion
  // is fatal, so a failure here keeps the test body from running.
  void SetUp() override { ASSERT_EQ(test::AssembleTo(kProgram, dir.path / "prog.zek"), ""); }
  // GoogleTest makes a new fixture object for each test, so no two tests share this directory; it
  // is deleted when the object is destroyed.
  test::ScratchDir dir;
};

// All rows run in one directory, one after another, with a new zekdbg process for each. The checks
// do not stop the loop, so one run reports all the rows that differ.
TEST_F(Session, CommandTable) {
  for (const Row& row : kRows) {
    // Adds the row's name to any failure below, which would otherwise point at the same line for
    // all rows.
    SCOPED_TRACE(row.name);
    std::error_code ec;
    // kProgram creates out.bin under vmdat, and the directory outlives the row. Removing it lets
    // each row begin without files from the row before. The overload with an error code does not
    // throw, so a row that left no vmdat is no problem.
    std::filesystem::remove_all(dir.path / "vmdat", ec);
    const Output out = RunZekdbg(dir.path, "prog.zek", row.commands);
    std::string expected = row.expected;
    // The comparison goes through std::string because == on two char pointers would compare
    // addresses. Renaming the row in kRows without changing this line would drop the register
    // listing from its expected text.
    if (std::string(row.name) == "info files, registers at the end") {
      // The row's own text ends with the file slots; the output of "info registers" follows them.
      // The last line added is the answer to "si" after the halt, and that refused step is what
      // makes the row's status 1.
      expected += kRegistersAtEnd;
      expected += "The program has ended (halt at 0x00000064).\n";
    }
    // An exact comparison, so an additional line or a missing newline fails the row too.
    EXPECT_EQ(out.text, expected);
    EXPECT_EQ(out.status, row.status);
  }
}

// The file the program writes holds one word, written once, however the session moved.
TEST_F(Session, FilesAreWrittenOnceAcrossReverseExecution) {
  // The write, trap 3, 8, is the 25th instruction and the halt the 26th. "rsi 3" from the end goes
  // back before the write and "c" crosses it again; "rc" finds no breakpoint and goes to the
  // start, and the next "c" replays the file's creation as well; "rsi 20" and "si 20" cross both
  // once more. Had any of these passes repeated the call on the file, its contents would show it.
  const Output out = RunZekdbg(dir.path, "prog.zek", "c\nrsi 3\nc\nrc\nc\nrsi 20\nsi 20\n");
  // None of these moves is an error, so the status has to be 0; the output is shown if it is not.
  EXPECT_EQ(out.status, 0) << out.text;
  std::ifstream in(dir.path / "vmdat" / "out.bin", std::ios::binary);
  // Room for 16 bytes although 4 are expected, so that a second word written to the file would be
  // read and seen as a difference.
  std::string bytes(16, '\0');
  in.read(bytes.data(), 16);
  // The word is 6 * 6 + 7 * 7 = 85 = 0x55, stored low byte first. The length 4 is given because a
  // string made from the literal alone would end at its first zero byte. gcount cuts the buffer to
  // what was read, so a missing file gives an empty string and fails here.
  EXPECT_EQ(bytes.substr(0, size_t(in.gcount())), std::string("\x55\0\0\0", 4));
}

// Checks options, script files and load errors. The files made first serve the cases below:
// script.txt as commands and also as something that is not an image, keys.txt and bad.txt as input
// scripts.
TEST_F(Session, CommandLine) {
  { std::ofstream(dir.path / "script.txt") << "b 0x66\nr\np r1\n"; }
  { std::ofstream(dir.path / "keys.txt") << "# keys\n3 key-down left\n"; }
  { std::ofstream(dir.path / "bad.txt") << "3 key-down left\n4 jump\n"; }
  // A directory where a file is expected, both as the image and as the argument of -x.
  std::filesystem::create_directory(dir.path / "sub");
  {
    // 17 MiB of comment lines, each below the bound on a line.
    std::ofstream big(dir.path / "long.txt");
    // With the "#" and the newline a line has 60002 bytes, under the bound of 65536 for a single
    // line, so the bound on the total is the one this file meets.
    const std::string comment = "#" + std::string(60000, 'x') + "\n";
    // 300 * 60002 = 18000600 bytes, about 17.2 MiB. The bound of 16 MiB, 16777216 bytes, is passed
    // within the 280th line. Shorter or fewer lines must still add up to more than that.
    for (int i = 0; i < 300; ++i) big << comment;
  }
  // One command line and what it has to give.
  struct Case {
    // Split into words by the shell in RunZekdbg, so a file name with a space could not be used
    // here without quotes.
    const char* args;
    // In this table 2 goes with a wrong command line, an -x file that cannot be read and an input
    // script with a bad line. 1 goes with an image, symbol file or input script that cannot be
    // opened or loaded, and with a session that ran but reported an error on the way.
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
    {"missing.zek", 1, "zekdbg: cannot load missing.zek: No such file or directory\n"},
    {"sub", 1, "zekdbg: cannot load sub: Is a directory\n"},
    {"script.txt", 1, "zekdbg: cannot load script.txt: not an image (bad magic)\n"},
    {"-x sub prog.zek", 2, "zekdbg: cannot read sub: Is a directory\n"},
    {"-x /dev/zero prog.zek", 1,
     "zekdbg: /dev/zero:1: a line longer than 65536 bytes; the rest is not read\n"
     "Program ended: halt at 0x00000064, step 26\n"},
    {"-x long.txt prog.zek", 1,
     "zekdbg: long.txt: more than 16 MiB of commands; the rest is not read\n"
     "Program ended: halt at 0x00000064, step 26\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The arguments identify the case; "missing.zek" occurs twice, once with the shorter and once
    // with the full message.
    SCOPED_TRACE(c.args);
    // The "c" on standard input is what runs the program to its end in the cases with an engine or
    // an input script. Commands from -x come first: with script.txt the program is already at the
    // breakpoint when "c" is read. For the two oversized files, "Program ended" shows that the
    // session went on to standard input after giving up the rest of the file.
    const Output out = RunZekdbg(dir.path, c.args, "c\n");
    EXPECT_EQ(out.status, c.status) << out.text;
    // Just the beginning is compared, since version, help text and the wording after "zekdbg: "
    // are left open. substr shortens the count when the output is shorter than `starts`, so a
    // short output is a mismatch and not an exception.
    EXPECT_EQ(out.text.substr(0, std::strlen(c.starts)), c.starts) << out.text;
  }
}

// dump frame never writes over what the session reads, nor over anything that is not a regular
// file, and a failed write leaves the target as it was; it replaces a regular file whole.
TEST_F(Session, DumpFrameWritesOnlyWhatItMay) {
  { std::ofstream(dir.path / "prog.zs") << kProgram; }
  // zekasm is used here instead of AssembleTo because it writes prog.zsym beside the image. The
  // session then knows its symbol file and its source, two of the targets that must be refused.
  // The image from SetUp is replaced.
  const std::string assemble =
      "cd '" + dir.path.string() + "' && '" ZEKASM_PATH "' -o prog.zek prog.zs";
  // The status of the shell's last command is 0 on success; without these files the cases below
  // would say nothing.
  ASSERT_EQ(std::system(assemble.c_str()), 0);
  // A target that exists but is a directory.
  std::filesystem::create_directory(dir.path / "empty");
  // The link's text is relative and is resolved from the link's own directory. It gives the image
  // a second name, so refusing it takes more than a comparison of names.
  std::filesystem::create_symlink("prog.zek", dir.path / "alias.zek");
  { std::ofstream(dir.path / "old.png") << "old"; }
  // Reads up to 4096 bytes of a file in the scratch directory. gcount cuts the text to what was
  // there, and a missing file gives an empty string. Of a longer file just the beginning is
  // compared.
  const auto bytes = [&](const char* name) {
    std::ifstream in(dir.path / name, std::ios::binary);
    std::string text(4096, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    return text;
  };
  // Taken before the first session, for the comparison after the last one.
  const std::string image = bytes("prog.zek"), symbols = bytes("prog.zsym");
  // One target of "dump frame" and the answer to it.
  struct Case {
    const char* target;
    const char* error;  // empty: written
  };
  // clang-format off
  const Case cases[] = {
    {"prog.zek", "zekdbg: dump frame: prog.zek is the image, its symbol file or one of its sources; nothing written\n"},
    {"prog.zsym", "zekdbg: dump frame: prog.zsym is the image, its symbol file or one of its sources; nothing written\n"},
    {"prog.zs", "zekdbg: dump frame: prog.zs is the image, its symbol file or one of its sources; nothing written\n"},
    {"./alias.zek", "zekdbg: dump frame: ./alias.zek is the image, its symbol file or one of its sources; nothing written\n"},
    {"empty", "zekdbg: dump frame: empty is not a regular file; nothing written\n"},
    {"/dev/null", "zekdbg: dump frame: /dev/null is not a regular file; nothing written\n"},
    {"no/such/dir.png", "zekdbg: cannot write no/such/dir.png: No such file or directory\n"},
    {"old.png", ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The target identifies the case in a failure.
    SCOPED_TRACE(c.target);
    // The display call lies at 0x4C, so the stop at 0x50 is the first point where there is a 16 x
    // 8 frame to dump. It also lies before the program's first call for files.
    const Output out =
        RunZekdbg(dir.path, "prog.zek", "until 0x50\ndump frame " + std::string(c.target) + "\n");
    const std::string stop = "=> 0x00000050 <start+0x30> prog.zs:17: li r1, 108\n";
    // An empty error text marks the case in which the frame is written, old.png.
    if (*c.error) {
      EXPECT_EQ(out.text, stop + c.error);
      // A refused dump counts as an error of the session although the stop before it worked.
      EXPECT_EQ(out.status, 1);
    } else {
      EXPECT_EQ(out.text, stop + "Frame 16 x 8 written to " + c.target + "\n");
      // A PNG file begins with the byte 0x89 followed by the letters PNG, so bytes 1 to 3 tell it
      // from the text "old" that was in the file before.
      EXPECT_EQ(bytes(c.target).substr(1, 3), "PNG");
    }
  }
  // Checked once after all cases, so it covers the dump through alias.zek as well as the one by
  // name.
  EXPECT_EQ(bytes("prog.zek"), image);
  EXPECT_EQ(bytes("prog.zsym"), symbols);
  // The directory must not have been replaced by a file of the same name.
  EXPECT_TRUE(std::filesystem::is_directory(dir.path / "empty"));
  EXPECT_TRUE(std::filesystem::exists("/dev/null"));
  // Nothing left behind but what was there and the one frame written.
  size_t files = 0;
  // Looks at the top level alone. A temporary file left over from a refused or failed write would
  // be counted here and raise the total.
  for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
    // The loop needs the number of entries and not the entries; the cast keeps the compiler from
    // warning about an unused variable.
    static_cast<void>(e);
    ++files;
  }
  // No vmdat is among the seven, because the sessions stop before the program creates its file. A
  // new file in this test's setup has to be added to the count.
  EXPECT_EQ(files, 7u);  // prog.zs, .zek, .zsym, empty, alias.zek, old.png, commands.txt
}

// A hot loop for the translating engine: loop runs 5000 times at 0x2A..0x30, then the halt.
constexpr char kHotLoop[] = R"(start:  li      r1, 0
        li      r3, 5000
        mov     s15, r3
loop:   add     r1, 3
        jr.d15  loop
        halt
)";

// Assembles kHotLoop with zekasm into `dir`: hot.zs, hot.zek and hot.zsym.
void AssembleHotLoop(const std::filesystem::path& dir) {
  { std::ofstream(dir / "hot.zs") << kHotLoop; }
  // With no symbol file named, zekasm writes one beside the image under the image's name,
  // hot.zsym.
  const std::string assemble = "cd '" + dir.string() + "' && '" ZEKASM_PATH "' -o hot.zek hot.zs";
  // A fatal assertion returns from this function alone, not from the test that called it, and it
  // needs a function returning void.
  ASSERT_EQ(std::system(assemble.c_str()), 0);
}

// Reads a whole file, where the `bytes` helper of the frame test stops at 4096 bytes: the listing
// of translated blocks is searched and compared in full.
std::string FileText(const std::filesystem::path& path) {
  std::error_code ec;
  std::string text(std::filesystem::file_size(path, ec), '\0');
  if (ec) return "";
  std::ifstream in(path, std::ios::binary);
  in.read(text.data(), std::streamsize(text.size()));
  // The text is cut to the bytes that arrived, so no zero bytes remain at its end if the read came
  // up short.
  text.resize(size_t(in.gcount()));
  return text;
}

// translations lists the blocks made so far: none before the run, the loop's after it (its
// instructions, then its host code), only those holding a location when one is named, the same
// listing in the file dump translations writes, and none again once the program is loaded afresh.
TEST_F(Session, TranslationsListTheBlocksMade) {
  // Writes hot.zek with its symbols, which the commands below need for the name loop.
  AssembleHotLoop(dir.path);
  // Asks for the listing before the run, after it, for the label loop and for 0x10, an address
  // below the program's start at 0x20; then it writes the listing to a file, kills the program and
  // asks again. The "#" line is a comment and prints nothing. The order matters: the checks below
  // cut the output up in this sequence.
  const Output out = RunZekdbg(dir.path, "--engine translate hot.zek",
                               "translations\nrun\ntranslations\n# filtered\ntr loop\n"
                               "tr 0x10\ndump translations t.txt\nkill\ntranslations\n");
  // This has to come before the check of the status, because a build without the translating
  // engine refuses the session.
  if (out.text.find("this build has no translator") != std::string::npos ||
      out.text.find("no 'translate' engine") != std::string::npos)
    GTEST_SKIP() << out.text;
  ASSERT_EQ(out.status, 0) << out.text;
  const std::string before = "No block was translated yet.\n";
  // Three instructions before the loop, 2 * 5000 in it and the halt make 10004. The halt lies at
  // 0x30, six bytes after loop: four for the add and two for the jump.
  const std::string ended = "Program ended: halt at 0x00000030 <loop+0x6>, step 10004\n";
  // Fixes the start of the output exactly, so the part after it can be cut off by length.
  ASSERT_EQ(out.text.substr(0, before.size() + ended.size()), before + ended) << out.text;

  // The listing after the run, up to the filtered one's first line.
  std::istringstream lines(out.text.substr(before.size() + ended.size()));
  // Holds all the lines after the end of the run: the full listing, the filtered one and the
  // remaining messages.
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  // all.size() stands for "not found", as no line has that index.
  size_t loop = all.size(), hostLines = 0;
  // Stopping two lines before the end keeps both all[i + 1] here and all[loop + 2] below within
  // the vector.
  for (size_t i = 0; i + 2 < all.size(); ++i) {
    // rfind with position 0 asks whether the line begins with the text. A block counts as the
    // loop's if its first instruction is the add at 0x2A; one that merely contains that address
    // further down is passed over. The full listing is printed first, so the first match is in it
    // and not in the filtered one.
    if (all[i].rfind("; block ", 0) == 0 && all[i + 1] == "0x0000002A  add r1, 3") {
      loop = i;
      break;
    }
  }
  // Guards the uses of all[loop] below.
  ASSERT_LT(loop, all.size()) << "no block starts at the loop:\n" << out.text;
  // The end of the range is exclusive: 0x2A..0x30 covers the six bytes of two instructions, and
  // 0x30 is already the halt.
  EXPECT_NE(all[loop].find(": 0x0000002A..0x00000030, 2 instructions, "), std::string::npos)
      << all[loop];
  EXPECT_EQ(all[loop + 2], "0x0000002E  jr.d15 0x0000002A");
  // Host code lines are indented by four spaces. Counting stops at the first line that is not, so
  // the lines of a following block are not included.
  for (size_t i = loop + 3; i < all.size() && all[i].rfind("    ", 0) == 0; ++i) ++hostLines;
  // The amount of host code depends on the machine the test runs on, so just a lower bound is
  // checked.
  EXPECT_GT(hostLines, 2u) << out.text;

  // The whole listing is in the file as it was printed, and the filtered one holds the loop's
  // block alone under the same number.
  const std::string listing = FileText(dir.path / "t.txt");
  // The file has one character more at its end than the listing on the terminal, so it is left out
  // of the search. The search finds the first printing, the one before the filtered listing.
  const size_t printed = out.text.find(listing.substr(0, listing.size() - 1));
  ASSERT_NE(printed, std::string::npos) << listing;
  // The header line is searched with its newline, so the whole line has to agree, the block's
  // number included.
  const size_t first = listing.find(all[loop] + "\n");
  ASSERT_NE(first, std::string::npos);
  // From the header up to and including the newline of the block's last line; the blank line that
  // separates it from the next block stays out.
  const std::string paragraph = listing.substr(first, listing.find("\n\n", first) + 1 - first);
  // What was printed after the full listing. The - 1 matches the character left out of the search
  // above.
  const std::string rest = out.text.substr(printed + listing.size() - 1);
  size_t blocks = 0;
  // Counts the block headers in the file; going on from at + 1 keeps the same header from being
  // found twice.
  for (size_t at = listing.find("; block "); at != std::string::npos;
       at = listing.find("; block ", at + 1))
    ++blocks;
  // The rest in one piece: the loop's block as the filtered listing, the answer for 0x10, the
  // number of blocks written, the kill and, after it, the same words as before the run. The count
  // is taken from the file because how many blocks are made is the engine's affair; the wording
  // for a single block differs.
  EXPECT_EQ(rest, paragraph + "No translated block holds 0x00000010.\n" + std::to_string(blocks) +
                      (blocks == 1 ? " block" : " blocks") +
                      " written to t.txt\n"
                      "[the program is killed; run starts it afresh]\n" +
                      before);
}

// What translations refuses: another engine, and a file the session reads or that is not a
// regular file; each said as zekdbg's errors are, with no file written or changed.
TEST_F(Session, TranslationsRefusals) {
  AssembleHotLoop(dir.path);
  { std::ofstream(dir.path / "cmds.txt") << "run\ndump translations cmds.txt\n"; }
  // Contents before the first session, to be compared after the last one.
  const std::string image = FileText(dir.path / "hot.zek"),
                    symbols = FileText(dir.path / "hot.zsym"),
                    source = FileText(dir.path / "hot.zs");
  // A command line, the commands on standard input and how the output has to end.
  struct Case {
    const char* args;
    // Empty for the case whose commands come from cmds.txt. There the dump names the very file the
    // commands are being read from.
    const char* commands;
    // Compared with the end of the output, as the cases with "run" print the end of the program
    // first.
    const char* error;
  };
  // clang-format off
  const Case cases[] = {
    {"--engine interpret hot.zek", "translations\n",
     "zekdbg: translations needs the translate engine (zekdbg --engine translate)\n"},
    {"--engine reference hot.zek", "run\ndump translations t.txt\n",
     "zekdbg: dump translations needs the translate engine (zekdbg --engine translate)\n"},
    {"--engine translate hot.zek", "run\ndump translations hot.zek\n",
     "zekdbg: dump translations 'hot.zek' would overwrite the image 'hot.zek'; nothing written\n"},
    {"--engine translate hot.zek", "run\ndump translations ./hot.zsym\n",
     "zekdbg: dump translations './hot.zsym' would overwrite the symbol file 'hot.zsym'; nothing written\n"},
    {"--engine translate hot.zek", "run\ndump translations hot.zs\n",
     "zekdbg: dump translations 'hot.zs' would overwrite the source 'hot.zs'; nothing written\n"},
    {"--engine translate -x cmds.txt hot.zek", "",
     "zekdbg: dump translations 'cmds.txt' would overwrite the command file 'cmds.txt'; nothing written\n"},
    {"--engine translate hot.zek", "run\ndump translations /dev/null\n",
     "zekdbg: dump translations: /dev/null is not a regular file; nothing written\n"},
    {"--engine translate hot.zek", "dump translations\n",
     "zekdbg: dump: dump translations FILE\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Several cases have the same arguments, so the commands are part of the trace too.
    SCOPED_TRACE(std::string(c.args) + ": " + c.commands);
    const Output out = RunZekdbg(dir.path, c.args, c.commands);
    // Moves on to the next case instead of skipping the test, so a build without the translator
    // still checks the refusals for the other two engines.
    if (out.text.find("this build has no translator") != std::string::npos) continue;
    const std::string error = c.error;
    // Without this check the subtraction in the next line could wrap around, and substr would
    // throw for a start beyond the text.
    ASSERT_GE(out.text.size(), error.size()) << out.text;
    EXPECT_EQ(out.text.substr(out.text.size() - error.size()), error) << out.text;
    EXPECT_EQ(out.status, 1);
  }
  // The dumps named these files directly or, for hot.zsym, through "./"; all must be byte for byte
  // what they were.
  EXPECT_EQ(FileText(dir.path / "hot.zek"), image);
  EXPECT_EQ(FileText(dir.path / "hot.zsym"), symbols);
  EXPECT_EQ(FileText(dir.path / "hot.zs"), source);
  EXPECT_EQ(FileText(dir.path / "cmds.txt"), "run\ndump translations cmds.txt\n");
  // The case with the reference engine names t.txt. Its refusal must come before the file is
  // created.
  EXPECT_FALSE(std::filesystem::exists(dir.path / "t.txt"));
  EXPECT_TRUE(std::filesystem::exists("/dev/null"));
}

// --window where no display can show it: said, and the session does not start.
TEST_F(Session, WindowWithoutADisplayIsRefused) {
  // RunZekdbg has no place for env in front of the tool, so this test opens its own pipe. Removing
  // the three variables makes a desktop look like a machine without a display; SDL_VIDEODRIVER
  // could otherwise select a driver that needs none. Standard input is /dev/null, so a session
  // that did start would end at once and not wait.
  const std::string line = "cd '" + dir.path.string() +
                           "' && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER '" ZEKDBG_PATH
                           "' --window prog.zek < /dev/null 2>&1";
  std::string text;
  // Remains if popen fails and then fails the check for 1 below.
  int status = -1;
  if (FILE* p = ::popen(line.c_str(), "r")) {
    char buf[512];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    // As in RunZekdbg, the wait status has to be taken apart to get the exit status.
    const int raw = ::pclose(p);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  // A build without window support refuses the option with other words, which is not what is
  // tested here.
  if (text.find("this build has no window") != std::string::npos) GTEST_SKIP() << text;
  EXPECT_EQ(status, 1) << text;
  // Searched for anywhere in the text, so other messages may stand before or after it.
  EXPECT_NE(text.find("zekdbg: cannot open the window: no display to show it on"),
            std::string::npos)
      << text;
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
   "#1  0x00000024 <start+0x4> prog.zs:4\n"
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
   "zekdbg: no code at or after prog.zs:99\n"
   "zekdbg: undefined symbol 'nothing'\n", 1},
};
// clang-format on

TEST_F(Session, SourceLevelTable) {
  { std::ofstream(dir.path / "prog.zs") << kProgram; }
  // The fixture's image has no symbol file; assembling the same source again with zekasm adds one.
  // The name prog.zs appears in the expected text, and the line numbers there count the lines of
  // kProgram.
  const std::string assemble =
      "cd '" + dir.path.string() + "' && '" ZEKASM_PATH "' -o prog.zek prog.zs";
  ASSERT_EQ(std::system(assemble.c_str()), 0);
  // Without the symbol file nearly all rows would differ; this says why before they do.
  ASSERT_TRUE(std::filesystem::exists(dir.path / "prog.zsym"));
  // Unlike CommandTable this loop does not clear vmdat. No row runs as far as the program's first
  // call for files, so there is nothing to clear; a new row that goes further would leave out.bin
  // to its successors.
  for (const Row& row : kSourceRows) {
    SCOPED_TRACE(row.name);
    const Output out = RunZekdbg(dir.path, "prog.zek", row.commands);
    EXPECT_EQ(out.text, row.expected);
    EXPECT_EQ(out.status, row.status);
  }
}

// Habits a gdb user brings: the entry point, a line holding only a label, the call chain at the
// calls, an address no instruction can have, a condition that cannot be evaluated.
constexpr char kHabitProgram[] = R"(        .memory 0x100
start:
        li      r1, 3
        call    twice
        halt
twice:
        add     r1, r1
        ret
)";

// clang-format off
const Row kHabitRows[] = {
  {"a breakpoint at the entry point stops run; continue goes past it", "b 0x20\nrun\nc\n",
   "Breakpoint 1 at 0x00000020 <start> prog.zs:3\n"
   "Breakpoint 1\n=> 0x00000020 <start> prog.zs:3: li r1, 3\n"
   "Program ended: halt at 0x00000028 <start+0x8>, step 5\n"},
  {"tbreak at the entry by its label, through continue", "tbreak start\nc\ninfo b\n",
   "Temporary breakpoint 1 at 0x00000020 <start> prog.zs:3\n"
   "Breakpoint 1\n=> 0x00000020 <start> prog.zs:3: li r1, 3\n"
   "No breakpoints or watchpoints.\n"},
  {"a label-only line moves to the next line with code; bt shows the call's line",
   "b prog.zs:6\nb prog.zs:2\ninfo b\nc\nc\nbt\n",
   "Breakpoint 1 at 0x0000002A <twice> prog.zs:7\n"
   "Breakpoint 2 at 0x00000020 <start> prog.zs:3\n"
   "Num  Type        Address     What\n"
   "1    breakpoint  0x0000002A  prog.zs:6\n"
   "2    breakpoint  0x00000020  prog.zs:2\n"
   "Breakpoint 2\n=> 0x00000020 <start> prog.zs:3: li r1, 3\n"
   "Breakpoint 1\n=> 0x0000002A <twice> prog.zs:7: add r1, r1\n"
   "#0  0x0000002A <twice> prog.zs:7\n"
   "#1  0x00000024 <start+0x4> prog.zs:4\n"},
  {"no line with code at or after", "b prog.zs:9\n",
   "zekdbg: no code at or after prog.zs:9\n", 1},
  {"addresses beyond the limit are refused, the limit itself is not",
   "b 0xFFFFFFFF\nb 0x129\nb 0x128\n",
   "zekdbg: no instruction can lie at 0xFFFFFFFF, beyond the limit 0x00000128\n"
   "zekdbg: no instruction can lie at 0x00000129, beyond the limit 0x00000128\n"
   "Breakpoint 1 at 0x00000128 <twice+0xFE>\n", 1},
  {"a condition naming an unknown symbol stops with the error", "b twice if nosuch == 1\nrun\nc\n",
   "Breakpoint 1 at 0x0000002A <twice> prog.zs:7\n"
   "Breakpoint 1\nError in testing the condition of breakpoint 1: undefined symbol 'nosuch'\n"
   "=> 0x0000002A <twice> prog.zs:7: add r1, r1\n"
   "Program ended: halt at 0x00000028 <start+0x8>, step 5\n"},
  {"a division by zero in a condition stops, forwards and backwards",
   "b twice if 1 / (r1 - 3)\nrun\nsi 3\nrc\n",
   "Breakpoint 1 at 0x0000002A <twice> prog.zs:7\n"
   "Breakpoint 1\nError in testing the condition of breakpoint 1: division by zero\n"
   "=> 0x0000002A <twice> prog.zs:7: add r1, r1\n"
   "Program ended: halt at 0x00000028 <start+0x8>, step 5\n"
   "Breakpoint 1\nError in testing the condition of breakpoint 1: division by zero\n"
   "=> 0x0000002A <twice> prog.zs:7: add r1, r1\n"},
  {"a condition that holds is no error", "b twice if r1 == 3\nrun\n",
   "Breakpoint 1 at 0x0000002A <twice> prog.zs:7\n"
   "Breakpoint 1\n=> 0x0000002A <twice> prog.zs:7: add r1, r1\n"},
};
// clang-format on

TEST(SessionHabits, Table) {
  // A plain test without the Session fixture, which would assemble kProgram first. One directory
  // serves all rows: this program makes no service calls, so sessions leave nothing for the next
  // but commands.txt, which is rewritten.
  test::ScratchDir dir;
  { std::ofstream(dir.path / "prog.zs") << kHabitProgram; }
  // Symbols are needed, because the rows break at labels and at FILE:LINE.
  const std::string assemble =
      "cd '" + dir.path.string() + "' && '" ZEKASM_PATH "' -o prog.zek prog.zs";
  ASSERT_EQ(std::system(assemble.c_str()), 0);
  // The addresses follow from instruction sizes: li at 0x20 and call at 0x24 take four bytes each,
  // the halt at 0x28 two, so twice is at 0x2A. A run takes five steps: li, call, add, ret, halt.
  // At twice r1 is 3, which makes r1 - 3 the zero divisor in the condition that cannot be
  // evaluated. The limit is 0x128, the last address "b" accepts.
  for (const Row& row : kHabitRows) {
    SCOPED_TRACE(row.name);
    const Output out = RunZekdbg(dir.path, "prog.zek", row.commands);
    // For a condition that fails to evaluate, this also fixes the order: the breakpoint, the
    // error, then the place.
    EXPECT_EQ(out.text, row.expected);
    EXPECT_EQ(out.status, row.status);
  }
}

// The gdb commands people use most, in gdb's words.
constexpr char kGdbProgram[] = R"(        .memory 0x100
        .stack  stack
start:
        li      r1, 3
        call    twice
        call    twice
        halt
twice:
        add     r1, r1
        ret
msg:    .byte   "hi\n", 0
stack:  .space  16
)";

// clang-format off
const Row kGdbRows[] = {
  {"break *ADDR, a run again starts afresh", "break *0x2E if r1 == 6\ninfo b\nrun\np r1\nrun\np r1\n",
   "Breakpoint 1 at 0x0000002E <twice> prog.zs:9\n"
   "Num  Type        Address     What\n"
   "1    breakpoint  0x0000002E  0x2E if r1 == 6\n"
   "Breakpoint 1\n=> 0x0000002E <twice> prog.zs:9: add r1, r1\n"
   "= 0x00000006 (6)\n"
   "Starting the program afresh (its files in vmdat are as the last run left them).\n"
   "Breakpoint 1\n=> 0x0000002E <twice> prog.zs:9: add r1, r1\n"
   "= 0x00000006 (6)\n"},
  {"start, starti, kill", "start\nsi 2\nstarti\nkill\nkill\nrun\n",
   "=> 0x00000020 <start> prog.zs:4: li r1, 3\n"
   "=> 0x0000002E <twice> prog.zs:9: add r1, r1\n"
   "Starting the program afresh (its files in vmdat are as the last run left them).\n"
   "=> 0x00000020 <start> prog.zs:4: li r1, 3\n"
   "[the program is killed; run starts it afresh]\n"
   "zekdbg: the program is not being run\n"
   "Program ended: halt at 0x0000002C <start+0xC>, step 8\n", 1},
  {"print formats and memory operands", "p/x 42\np/d -1\np/u -1\np/o 8\np/t 10\np/c 65\np/c 10\n"
   "p [msg]\np b[msg]\np h[msg]\np/x w[msg]\np/q 1\np [0x1000]\n",
   "= 0x2A\n= -1\n= 4294967295\n= 010\n= 1010\n= 65 'A'\n= 10 '\\x0a'\n"
   "= 0x000A6968 (682344)\n= 0x00000068 (104)\n= 0x00006968 (26984)\n= 0xA6968\n"
   "zekdbg: print: the format is /x, /d, /u, /o, /t or /c\n"
   "zekdbg: cannot read 4 bytes at 0x00001000\n", 1},
  {"x with sizes, strings and instructions", "x/2h msg\nx/1g msg\nx/s msg\nx/2i start\nx/2z 0\n",
   "0x00000032 <msg>: 0x6968 0x000A\n"
   "0x00000032 <msg>: 0x00000000000A6968\n"
   "0x00000032 <msg>: \"hi\\x0a\"\n"
   "=> 0x00000020 <start>: li r1, 3\n"
   "   0x00000024 <start+0x4>: call twice\n"
   "zekdbg: x: the format is /N with b, h, w, g (bytes, half-words, words, giants), s or i\n", 1},
  {"display after each stop, undisplay", "display r1\ndisplay/x r1 * 2\nb twice\nrun\nundisplay 1\nc\nundisplay 4\nc\n",
   "1: r1 = 0x00000000 (0)\n2: r1 * 2 = 0x0\n"
   "Breakpoint 1 at 0x0000002E <twice> prog.zs:9\n"
   "Breakpoint 1\n=> 0x0000002E <twice> prog.zs:9: add r1, r1\n"
   "1: r1 = 0x00000003 (3)\n2: r1 * 2 = 0x6\n"
   "Breakpoint 1\n=> 0x0000002E <twice> prog.zs:9: add r1, r1\n2: r1 * 2 = 0xC\n"
   "zekdbg: undisplay: no display 4\n"
   "Program ended: halt at 0x0000002C <start+0xC>, step 8\n", 1},
  {"frame, up, down, info frame, list in a frame", "b twice\nrun\nup\ninfo frame\nlist\nup\ndown\ndown\nframe 1\nframe 5\n",
   "Breakpoint 1 at 0x0000002E <twice> prog.zs:9\n"
   "Breakpoint 1\n=> 0x0000002E <twice> prog.zs:9: add r1, r1\n"
   "#1  0x00000024 <start+0x4> prog.zs:5\n"
   "Stack level 1: at 0x00000024 <start+0x4> prog.zs:5\n"
   " returns to 0x00000028, the return address stored at 0x0000003A\n"
   "   1             .memory 0x100\n   2             .stack  stack\n   3     start:\n"
   "   4             li      r1, 3\n=> 5             call    twice\n   6             call    twice\n"
   "   7             halt\n   8     twice:\n   9             add     r1, r1\n"
   "zekdbg: no frame 2; the outermost is 1\n"
   "#0  0x0000002E <twice> prog.zs:9\n"
   "zekdbg: down: the innermost frame is selected already\n"
   "#1  0x00000024 <start+0x4> prog.zs:5\n"
   "zekdbg: no frame 5; the outermost is 1\n", 1},
  {"info line, info symbol", "info line prog.zs:5\ninfo line twice\ninfo symbol 0x2A\ninfo symbol 0x10\n",
   "Line 5 of \"prog.zs\" starts at address 0x00000024 <start+0x4> and ends at 0x00000028 <start+0x8>.\n"
   "Line 9 of \"prog.zs\" starts at address 0x0000002E <twice> and ends at 0x00000030 <twice+0x2>.\n"
   "start+0xA\n"
   "No symbol matches 0x00000010.\n"},
  {"condition, ignore, enable, disable", "b twice\nignore 1 1\nrun\np r1\ndisable 1\ninfo b\nrun\nenable 1\n"
   "condition 1 r1 == 6\nrun\np r1\ncondition 1\nc\ncondition 9 r1\nignore 1\nenable 7\n",
   "Breakpoint 1 at 0x0000002E <twice> prog.zs:9\n"
   "Will ignore the next 1 arrivals at breakpoint 1.\n"
   "Breakpoint 1\n=> 0x0000002E <twice> prog.zs:9: add r1, r1\n"
   "= 0x00000006 (6)\n"
   "Num  Type        Address     What\n"
   "1    breakpoint  0x0000002E  twice, hit 1 time [disabled]\n"
   "Starting the program afresh (its files in vmdat are as the last run left them).\n"
   "Program ended: halt at 0x0000002C <start+0xC>, step 8\n"
   "Starting the program afresh (its files in vmdat are as the last run left them).\n"
   "Breakpoint 1\n=> 0x0000002E <twice> prog.zs:9: add r1, r1\n"
   "= 0x00000006 (6)\n"
   "Program ended: halt at 0x0000002C <start+0xC>, step 8\n"
   "zekdbg: no breakpoint 9\n"
   "zekdbg: ignore: a count is needed\n"
   "zekdbg: no breakpoint or watchpoint 7\n", 1},
  {"commands run at each stop; a continue ends their list", "b twice\ncommands\np/x r1\ncontinue\n"
   "p 99\nend\nrun\ncommands 9\ncommands 1 2\n",
   "Breakpoint 1 at 0x0000002E <twice> prog.zs:9\n"
   "Breakpoint 1\n=> 0x0000002E <twice> prog.zs:9: add r1, r1\n= 0x3\n"
   "Breakpoint 1\n=> 0x0000002E <twice> prog.zs:9: add r1, r1\n= 0x6\n"
   "Program ended: halt at 0x0000002C <start+0xC>, step 8\n"
   "zekdbg: commands: no breakpoint 9\n"
   "zekdbg: commands: one breakpoint number\n", 1},
  {"a disabled watchpoint", "watch 0x3A\ndisable 1\nrun\nenable\nrun\n",
   "Watchpoint 1: 0x0000003A, 4 bytes\n"
   "Program ended: halt at 0x0000002C <start+0xC>, step 8\n"
   "Starting the program afresh (its files in vmdat are as the last run left them).\n"
   "Watchpoint 1: 0x00000000 -> 0x00000028\n=> 0x0000002E <twice> prog.zs:9: add r1, r1\n"},
  {"reverse-finish, reverse-next", "b *twice\ntbreak 0x28\nrun\nc\nsi\nreverse-finish\np pc\nrn\nrn\nreverse-finish\n",
   "Breakpoint 1 at 0x0000002E <twice> prog.zs:9\n"
   "Temporary breakpoint 2 at 0x00000028 <start+0x8> prog.zs:6\n"
   "Breakpoint 1\n=> 0x0000002E <twice> prog.zs:9: add r1, r1\n"
   "Breakpoint 2\n=> 0x00000028 <start+0x8> prog.zs:6: call twice\n"
   "Breakpoint 1\n=> 0x0000002E <twice> prog.zs:9: add r1, r1\n"
   "=> 0x00000028 <start+0x8> prog.zs:6: call twice\n"
   "= 0x00000028 (40)\n"
   "=> 0x00000024 <start+0x4> prog.zs:5: call twice\n"
   "=> 0x00000020 <start> prog.zs:4: li r1, 3\n"
   "Cannot do that: there is no call to return to.\n", 1},
};
// clang-format on

TEST(SessionGdb, Table) {
  // One directory for the table, as for the habit rows; this program makes no service calls
  // either.
  test::ScratchDir dir;
  { std::ofstream(dir.path / "prog.zs") << kGdbProgram; }
  // zekasm also writes prog.zsym, from which the rows take labels, source lines and the answers to
  // "info line" and "info symbol".
  const std::string assemble =
      "cd '" + dir.path.string() + "' && '" ZEKASM_PATH "' -o prog.zek prog.zs";
  ASSERT_EQ(std::system(assemble.c_str()), 0);
  // r1 is 3 at the first arrival at twice (0x2E) and 6 at the second, and a run takes eight steps.
  // msg lies at 0x32 and has four bytes, 68 69 0A 00, which read as a word give 0x000A6968. The
  // stack starts behind it at 0x36 and the first return address, 0x28, is stored at 0x3A; the
  // watchpoint row and "info frame" depend on that address.
  for (const Row& row : kGdbRows) {
    SCOPED_TRACE(row.name);
    const Output out = RunZekdbg(dir.path, "prog.zek", row.commands);
    EXPECT_EQ(out.text, row.expected);
    // A refused command anywhere in the row gives 1, also when the program afterwards ran to its
    // end.
    EXPECT_EQ(out.status, row.status);
  }
}

// Code the program rewrote says so where the source line would mislead: at a stop, in the fault
// line, in disassembly and in list; going back in time, the original code is shown again.
TEST(SessionSelfModified, SaysWhereTheCodeChanged) {
  test::ScratchDir dir;
  {
    // The inner block closes the file before zekasm reads it. The program stores the half-word
    // 0x4434 over the instruction at patch. r4 is 0x100000, far beyond the limit 0x128, so the new
    // instruction faults when it is executed, while the old mov would have gone through to the
    // halt.
    std::ofstream(dir.path / "prog.zs") << "        .memory 0x100\n"
                                           "start:  li      r1, patch\n"
                                           "        li.w32  r4, 0x100000\n"
                                           "        li      r2, 0x4434\n"
                                           "        sth     r2, [r1]\n"  // stw r3, [r4] over it
                                           "patch:  mov     r0, r0\n"
                                           "        halt\n";
  }
  const std::string assemble =
      "cd '" + dir.path.string() + "' && '" ZEKASM_PATH "' -o prog.zek prog.zs";
  ASSERT_EQ(std::system(assemble.c_str()), 0);
  // "si 3" stops at the store, where patch still shows the old code; the next "si" makes the
  // change and "c" runs into the fault. "rsi" then goes back over the store, as the faulting
  // instruction completed nothing, and patch is disassembled again to show that the memory was
  // restored.
  const Output out =
      RunZekdbg(dir.path, "prog.zek", "si 3\nx/1i patch\nsi\nc\nlist\nrsi\nx/1i patch\n");
  // The mark appears at the stop, in the fault line and below the list, and is absent before the
  // store and after going back. The list itself still shows the mov of the source, since it comes
  // from the file, hence the note under it.
  EXPECT_EQ(out.text,
            "=> 0x0000002E <start+0xE> prog.zs:5: sth r2, [r1]\n"
            "   0x00000030 <patch>: mov r0, r0\n"
            "=> 0x00000030 <patch> prog.zs:6: stw r3, [r4]  (changed since load)\n"
            "Program ended: fault at 0x00000030 <patch> (changed since load): word store to "
            "0x00100000 beyond the limit 0x00000128, step 5\n"
            "   1             .memory 0x100\n"
            "   2     start:  li      r1, patch\n"
            "   3             li.w32  r4, 0x100000\n"
            "   4             li      r2, 0x4434\n"
            "   5             sth     r2, [r1]\n"
            "=> 6     patch:  mov     r0, r0\n"
            "   7             halt\n"
            "(the instruction at 0x00000030 was changed since load: this line no longer describes "
            "it)\n"
            "=> 0x0000002E <start+0xE> prog.zs:5: sth r2, [r1]\n"
            "   0x00000030 <patch>: mov r0, r0\n");
  // A fault of the debugged program is a normal end for the session, not an error.
  EXPECT_EQ(out.status, 0);
}

// A broken symbol file beside the image costs the symbols, not the session.
TEST_F(Session, BrokenSymbolFileBesideTheImageIsAWarning) {
  { std::ofstream(dir.path / "prog.zsym") << "not symbols\n"; }
  // The image is the one from SetUp; prog.zsym is picked up because it has the image's name,
  // without any option.
  const Output out = RunZekdbg(dir.path, "prog.zek", "c\n");
  // The address of the halt has no label after it, so nothing of the broken file was used.
  EXPECT_EQ(out.text,
            "zekdbg: warning: no symbols: prog.zsym: not a symbol file (no 'zsym 1' line)\n"
            "Program ended: halt at 0x00000064, step 26\n");
  // A warning leaves the status at 0, unlike a refused command.
  EXPECT_EQ(out.status, 0);
}

// A symbol file zekasm wrote for another build of the program names the wrong lines: beside the
// image it costs the symbols with a warning, named with --symbols it refuses the session.
TEST_F(Session, SymbolFileOfAnotherBuildIsNotUsed) {
  { std::ofstream(dir.path / "prog.zs") << kProgram; }
  // Makes old.zek but puts its symbols under the name prog.zsym, where a session on prog.zek will
  // find them. The copy old.zsym is for naming with --symbols.
  const std::string assemble = "cd '" + dir.path.string() +
                               "' && '" ZEKASM_PATH
                               "' -o old.zek --symbols prog.zsym prog.zs && cp prog.zsym old.zsym";
  ASSERT_EQ(std::system(assemble.c_str()), 0);
  // Replaces prog.zek with a program of two instructions and leaves prog.zsym alone; from here on
  // the two do not belong together.
  ASSERT_EQ(test::AssembleTo("start: li r1, 5\n halt\n", dir.path / "prog.zek"), "");
  const Output beside = RunZekdbg(dir.path, "prog.zek", "c\n");
  // The warning must come first in the output. What follows the parenthesis is left open.
  EXPECT_EQ(
      beside.text.rfind("zekdbg: warning: no symbols: prog.zsym: made for another image (", 0), 0u)
      << beside.text;
  // The halt follows the four bytes of the li at 0x20. That no <start+0x4> is printed after
  // 0x00000024 shows the symbols were dropped.
  EXPECT_NE(beside.text.find("Program ended: halt at 0x00000024, step 2\n"), std::string::npos)
      << beside.text;
  EXPECT_EQ(beside.status, 0);
  // The same mismatch, now with a file the user asked for by name.
  const Output named = RunZekdbg(dir.path, "--symbols old.zsym prog.zek", "c\n");
  EXPECT_NE(named.text.find("old.zsym: made for another image ("), std::string::npos) << named.text;
  EXPECT_NE(named.status, 0);
  // The build it was made for takes it.
  const Output own = RunZekdbg(dir.path, "--symbols old.zsym old.zek", "b square\n");
  // The name square is resolved to its address and line, so the refusal above was due to the image
  // and not to a fault in the file old.zsym itself.
  EXPECT_EQ(own.text, "Breakpoint 1 at 0x00000066 <square> prog.zs:23\n");
}

// A fault ends the program with where and why; the faulting instruction changed nothing, so one
// step back is the instruction before it.
TEST(SessionFault, IsReportedAndCanBeSteppedBackFrom) {
  test::ScratchDir dir;
  // The li.w32 takes six bytes, so the faulting store is at 0x26. AssembleTo writes no symbols,
  // hence the bare addresses below.
  ASSERT_EQ(test::AssembleTo("        .memory 0x100\n"
                             "start:  li.w32 r1, 0x100000\n"
                             "        stw     r1, [r1]\n"
                             "        halt\n",
                             dir.path / "prog.zek"),
            "");
  // From the fault one step back, one forward and one more into the fault, with r1 printed on both
  // sides of the li.
  const Output out = RunZekdbg(dir.path, "prog.zek", "c\nrsi\np r1\nsi\np r1\nsi\n");
  // r1 is 0 at 0x20 and 0x100000 = 1048576 at 0x26, so the li was undone and then done again. The
  // fault reached by the last "si" is told in the same words and with the same step, 2, as the
  // first time.
  EXPECT_EQ(out.text,
            "Program ended: fault at 0x00000026: word store to 0x00100000 beyond the limit "
            "0x00000128, step 2\n"
            "=> 0x00000020: li r1, 0x100000\n"
            "= 0x00000000 (0)\n"
            "=> 0x00000026: stw r1, [r1]\n"
            "= 0x00100000 (1048576)\n"
            "Program ended: fault at 0x00000026: word store to 0x00100000 beyond the limit "
            "0x00000128, step 2\n");
  // Neither the fault nor stepping away from it is an error of the session.
  EXPECT_EQ(out.status, 0);
}

// zekrun and zekdbg tell a fault in the same words: what the instruction tried, the address and
// the limit it broke.
TEST(SessionFault, SameWordsAsZekrun) {
  // clang-format off
  const char* const kFaults[] = {
    "start:  li.w32 r2, 0x100000\n        ldw r1, [r2+4]\n        halt\n",
    "start:  li r2, 0x2000\n        stb r1, [r2]\n        halt\n",
    "start:  jmp 0x1029\n",
    ".stack 0x1028\nstart:  call sub\nsub:    halt\n",
  };
  // clang-format on
  for (const char* source : kFaults) {
    // The source text identifies the case, as the cases have no names.
    SCOPED_TRACE(source);
    test::ScratchDir dir;
    // With .memory 0x1000 the limit is 0x1028. Each program breaks it in another way: a word load
    // from 0x100004, a byte store to 0x2000, a jump to 0x1029, and a call that has to store its
    // return address with the stack set at 0x1028.
    ASSERT_EQ(test::AssembleTo(std::string(".memory 0x1000\n") + source, dir.path / "prog.zek"),
              "");
    const Output dbg = RunZekdbg(dir.path, "prog.zek", "run\n");
    // Runs the same image in the same directory outside the debugger; its exit status is not
    // looked at here.
    const std::string run = "cd '" + dir.path.string() + "' && '" ZEKRUN_PATH "' prog.zek 2>&1";
    std::string ran;
    if (FILE* p = ::popen(run.c_str(), "r")) {
      char buf[512];
      size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) ran.append(buf, n);
      ::pclose(p);
    }
    // "...fault at PLACE: WHAT beyond the limit L" in both; PLACE is each front's own.
    const auto what = [](const std::string& text) {
      // Takes the part both tools share. From "fault at 0x00000026: word store to 0x00100000
      // beyond the limit 0x00000128, step 2" it keeps ": word store to 0x00100000 beyond the limit
      // 0x00000128".
      const size_t at = text.find("fault at 0x");
      // Searching from `at` skips a ": " that stands earlier in the line, such as one after a
      // tool's name.
      const size_t colon = text.find(": ", at);
      // The comma cuts off the step count that zekdbg adds; a text without it ends at the newline.
      const size_t end = text.find_first_of(",\n", colon);
      // A text without a fault gives an empty string; testing `at` first keeps substr from being
      // called with a position that was not found.
      return at == std::string::npos ? std::string() : text.substr(colon, end - colon);
    };
    // Two empty strings would be equal, so the comparison below means something only if zekrun did
    // report a fault.
    EXPECT_NE(what(ran), "") << ran;
    EXPECT_EQ(what(dbg.text), what(ran)) << dbg.text << ran;
  }
}

}  // namespace
}  // namespace zek
