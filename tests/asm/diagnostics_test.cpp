// Bad sources and the diagnostics they must give; the command-line tools' exit status and files.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "asm/assembler.h"
#include "support/machine_util.h"

namespace zek::as {
namespace {

// Tests failing assembly from two sides: in process, by assembling text or files and examining the
// Result, and from outside, by running the zekasm and zekdis programs through a shell and
// examining exit status, captured output and files. The kBad table pairs sources with the first
// line of their diagnostics; kCli pairs command lines with a directory before and after. Tests on
// files share a fixture whose Run leaves output in two files that Read returns, so a Read belongs
// before the next Run. The in-process assembler supplies the images and symbol text expected of
// zekasm.
struct BadCase {
  const char* source;
  const char* diagnostic;  // "line:col: error: message" after "test.zs:"
};

// clang-format off
const BadCase kBad[] = {
  {"  frob r1, r2",                      "1:3: error: unknown mnemonic 'frob'"},
  {"  mov r16, r1",                      "1:7: error: bad register 'r16'"},
  {"  ldw r1, [s2]",                     "1:12: error: expected an address register r0..r15"},
  {"  add r1, x2",                       "1:3: error: invalid operands for 'add' (accepted: add rN, rN; add [rN+disp], rN; add rN, [rN+disp]; add rN, value)"},
  {"  xchg r1, 5",                       "1:3: error: invalid operands for 'xchg' (accepted: xchg rN, rN; xchg rN, [rN])"},
  {"  ret r1",                           "1:3: error: 'ret' takes 0 operands (accepted: ret)"},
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
  {"  jr.zz 0x20",                       "1:3: error: unknown suffix '.zz' on 'jr'"},
  {"  jmp nowhere",                      "1:7: error: undefined symbol 'nowhere'"},
  {"a: halt\na: halt",                   "2:1: error: duplicate symbol 'a' (first defined on line 1)"},
  {"  jr.w16 far\n  .org 0x10020\nfar: halt", "1:10: error: branch target out of reach of the 16-bit form"},
  {"  jmp.w16 0x10000",                  "1:11: error: target beyond the 16-bit absolute form"},
  {"  .ascii \"abc",                     "1:10: error: unterminated string"},
  {"  .byte 'a",                         "1:9: error: unterminated character literal"},
  {"  .byte 256",                        "1:9: error: value 256 does not fit in 8 bits"},
  {"  .byte 0x1g",                       "1:9: error: bad number '0x1g'"},
  {"start: li r3, 0x1G",                 "1:15: error: bad number '0x1G'"},
  {"  .byte 12_",                        "1:9: error: bad number '12_'"},
  {"  .word 0x_1",                       "1:9: error: bad number '0x_1'"},
  {"loop    jr loop",                    "1:1: error: unknown mnemonic 'loop' (a label needs a colon: 'loop:')"},
  {"  ldw r1, [r2+r3]",                  "1:15: error: no register + register addressing"},
  {"  .equ X0, 5",                       "1:8: error: 'x0' is a register name"},
  {".memory 200000000",                  "1:9: error: minimum memory size above 100000000"},
  {"  .entry 0x1000\n  halt",            "1:10: error: initial PC beyond the memory limit; the image would not load"},
  {"  .space 60000000\n  .space 60000000", "2:3: error: image too large"},
  {"  .org 0x40\n  .org 0x30",           "2:8: error: '.org' cannot move backward"},
  {"  .frob 1",                          "1:3: error: unknown directive '.frob'"},
  {".macro m a, b",                      "1:1: error: unknown directive '.macro'"},
  {"  .include \"missing.zs\"",          "1:12: error: cannot find include file 'missing.zs'"},
  {"  .word 1 / 0",                      "1:11: error: division by zero"},
};
// clang-format on

// Each source holds one fault: reported once, with its place.
TEST(Diagnostics, EachBadSourceGivesItsMessage) {
  // The EXPECT checks let the loop go on to the next row after a mismatch, and the source streamed
  // into each one tells which row failed.
  for (const BadCase& c : kBad) {
    Result r = AssembleText(c.source, "test.zs");
    EXPECT_FALSE(r.ok) << c.source;
    EXPECT_TRUE(r.image.empty()) << c.source;
    EXPECT_EQ(r.errors, 1) << c.source << "\n" << r.diagnostics;
    // rfind with position 0 matches only at the start, so this is a prefix test. The added newline
    // makes the message end where the row ends; the quoted source line and caret that follow are
    // not compared here.
    EXPECT_EQ(r.diagnostics.rfind(std::string("test.zs:") + c.diagnostic + "\n", 0), 0u)
        << c.source << "\n"
        << r.diagnostics;
    // The same error as a record, for editors.
    ASSERT_EQ(r.messages.size(), 1u) << c.source;
    // The size assertion above guards this index. When it fails it leaves the whole test, so later
    // rows are not tried.
    const Message& m = r.messages[0];
    // Puts the record's fields back into the printed form, for example test.zs, 1 and 3 into
    // "test.zs:1:3: error: ...", so that one string in the table checks both the text and the
    // record.
    EXPECT_EQ(m.file + ":" + std::to_string(m.line) + ":" + std::to_string(m.column) +
                  ": error: " + m.text,
              std::string("test.zs:") + c.diagnostic)
        << c.source;
  }
}

TEST(Diagnostics, EveryErrorIsReportedWithItsLineAndCaret) {
  // Three faulty lines with a good one between them show that assembly goes on after an error. The
  // errors are of different kinds, yet must come out in line order.
  Result r = AssembleText("start: frob\n\tli r1, undefined\n  halt\n  mov r1, r99\n", "multi.zs");
  EXPECT_EQ(r.errors, 3);
  // Compares the whole text, carets included. A tab counts as one column: in the second line the
  // tab is column 1 and 'undefined' starts at column 9. Its caret line repeats the tab and adds
  // seven spaces, so the caret stays under the word at whatever width a terminal shows tabs.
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

// Gives each test a scratch directory and removes it afterwards. The helpers take names relative
// to that directory, except Run, whose command must carry full paths because it does not change
// directory.
class Files : public ::testing::Test {
 protected:
  // SetUp must set dir_ before a helper is used, since they build their paths from it.
  void SetUp() override {
    dir_ = test::ScratchPath("zekasm-test");
    std::filesystem::create_directories(dir_);
  }
  // Runs after a failed ASSERT too, because that only leaves the test body. remove_all deletes
  // symbolic links without following them, so a link to a device goes and the device stays.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The name may hold a subdirectory, but that must exist already, as opening a stream creates no
  // directories. The full path is returned for use in a command or a call to AssembleFile.
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    // The unnamed stream closes at the end of this statement, so the text is on disk before a
    // command can read the file.
    std::ofstream(path) << text;
    return path;
  }
  // Returns the raw result of std::system. On POSIX that is a wait status and not the exit code,
  // so callers compare it only with 0. Both output files are truncated on each call and hold the
  // last command's output alone.
  int Run(const std::string& command) {
    return std::system((command + " >" + dir_ + "/out.txt 2>" + dir_ + "/err.txt").c_str());
  }
  // A missing file reads as an empty string, the same as an empty one, so a test that cares about
  // the difference must check for existence itself.
  std::string Read(const std::string& name) {
    std::stringstream s;
    s << std::ifstream(dir_ + "/" + name).rdbuf();
    return s.str();
  }
  // Set by SetUp and without a trailing slash; users add "/" themselves.
  std::string dir_;
};

// Follows a chain of two includes: main.zs names consts.zs, which in turn names more.zs. Nothing
// called consts.zs lies beside main.zs, so the first step depends on includeDirs.
TEST_F(Files, IncludesResolveBesideTheFileThenInIncludeDirectories) {
  std::filesystem::create_directories(dir_ + "/lib");
  Write("lib/consts.zs", ".equ VALUE, 42\n.include \"more.zs\"\n");
  Write("lib/more.zs", ".equ MORE, 1\n");
  std::string main = Write("main.zs", ".include \"consts.zs\"\n.byte VALUE + MORE\n");
  Options o;
  o.includeDirs = {dir_ + "/lib"};
  Result r = AssembleFile(main, o);
  ASSERT_TRUE(r.ok) << r.diagnostics;
  // The .byte line comes last, so its value is the image's last byte: 42 + 1 = 43. The assertion
  // before it keeps back() from being called on the empty image of a failed build.
  EXPECT_EQ(r.image.back(), 43);
  EXPECT_FALSE(AssembleFile(main).ok);  // without -I the file is not found
}

TEST_F(Files, IncludeLoopIsAnError) {
  Write("a.zs", ".include \"b.zs\"\n");
  Write("b.zs", "  halt\n.include \"a.zs\"\n");
  Result r = AssembleFile(dir_ + "/a.zs");
  EXPECT_FALSE(r.ok);
  // Searches with find and not for a prefix, because the file is named by a path that starts with
  // the scratch directory.
  EXPECT_NE(r.diagnostics.find("b.zs:2:10: error: include loop: 'a.zs' is already being included"),
            std::string::npos)
      << r.diagnostics;
}

// Checks only zero against non-zero status, through Run; the exact codes are checked by the kCli
// rows further down. The steps depend on order, since each Read sees the output of the Run just
// before it.
TEST_F(Files, ZekasmExitsWithOneAndLeavesNoImageOnError) {
  const std::string image = dir_ + "/bad.zek";
  // The stale image has to be a real one, as zekasm treats an existing output that is no image
  // differently: a kCli row expects such a file to be kept after a failed build.
  const std::vector<uint8_t> stale = AssembleText("start: halt\n").image;
  Write("bad.zek", std::string(stale.begin(), stale.end()));  // an earlier build's image
  std::string bad = Write("bad.zs", "  nop\n");
  EXPECT_NE(Run(std::string(ZEKASM_PATH) + " -o " + image + " " + bad), 0);
  // The file was there before the run, so its absence shows that it was removed and not merely
  // never written.
  EXPECT_FALSE(std::filesystem::exists(image));
  EXPECT_NE(Read("err.txt").find("bad.zs:1:3: error: unknown mnemonic 'nop'"), std::string::npos);

  std::string good = Write("good.zs", "start: halt\n");
  // Without -o the image takes the source's name with the ending .zek, in the source's directory;
  // the next line relies on that.
  EXPECT_EQ(Run(std::string(ZEKASM_PATH) + " --listing " + good), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/good.zek"));
  // The listing gives the address, then the bytes. The first code of an image lies at 0x20, and
  // the halt there is the two bytes 00 FF.
  EXPECT_NE(Read("out.txt").find("00000020  00 FF"), std::string::npos);
  EXPECT_EQ(Run(std::string(ZEKDIS_PATH) + " " + dir_ + "/good.zek"), 0);
  // out.txt was rewritten by the zekdis run, so this "halt" comes from the disassembly and not
  // from the listing made earlier.
  EXPECT_NE(Read("out.txt").find("halt"), std::string::npos);
  EXPECT_NE(Run(std::string(ZEKDIS_PATH) + " " + good), 0);  // a source is no image
  EXPECT_EQ(Read("err.txt").rfind("zekdis: ", 0), 0u);
  // 12x starts with digits, so a parser that stopped at the first bad character would accept it as
  // 12.
  EXPECT_NE(Run(std::string(ZEKDIS_PATH) + " --start 12x " + dir_ + "/good.zek"), 0);
  EXPECT_NE(Run(std::string(ZEKASM_PATH) + " " + dir_ + "/absent.zs"), 0);
  EXPECT_EQ(Run(std::string(ZEKASM_PATH) + " --help"), 0);
  EXPECT_EQ(Run(std::string(ZEKDIS_PATH) + " --version"), 0);
}

// The command lines below use a POSIX shell, devices and permissions.
#ifndef _WIN32

std::string Slurp(const std::string& path) {
  // Unlike Read, this takes a full path and opens the file in binary mode, as images must be
  // compared byte for byte. A file that cannot be opened gives an empty string here too.
  std::stringstream s;
  s << std::ifstream(path, std::ios::binary).rdbuf();
  return s.str();
}

// The command line against what zekasm must say and leave behind. Each row runs in a directory
// of its own holding good.zs and the row's files; zekasm runs there.
struct CliCase {
  // Printed through SCOPED_TRACE with each failure of the row.
  const char* what;
  // name and content; "<dir>" makes a directory, "<image>" an earlier image, "<link:T>" a link.
  std::vector<std::pair<std::string, std::string>> files;
  // Pasted unquoted into a shell command, so the shell splits it into words. File names in it are
  // relative to the row's directory.
  const char* args;
  const char* input;  // file given as standard input, or nullptr
  // In these rows 0 is success, 1 means that a source or a file stopped the work, and 2 means that
  // the command line itself was refused. A 2 also requires exactly one line on standard error.
  int status;
  const char* error;                   // how standard error begins ("" for nothing at all)
  // May name directories and links as well as files; for those only presence is checked.
  std::vector<std::string> unchanged;  // files that stay as they were
  std::vector<std::string> absent;     // files that must not exist afterwards
  // "stdout" names the file that captures standard output, so rows with -o - go through the same
  // comparison as rows that write a file.
  const char* image;                   // file that must hold the image of good.zs, or nullptr
  const char* symbols;                 // file that must hold the symbol file of good.zs, or nullptr
};

// clang-format off
const CliCase kCli[] = {
  {"an image given as the source", {{"img.zek", "<image>"}}, "img.zek", nullptr,
   1, "zekasm: output would overwrite the source\n", {"img.zek"}, {}, nullptr, nullptr},
  {"the output named as the source", {{"typo.zs", " nop\n"}}, "typo.zs -o typo.zs", nullptr,
   1, "zekasm: output would overwrite the source\n", {"typo.zs"}, {}, nullptr, nullptr},
  {"the output named as an include", {{"main.zs", ".include \"lib.zs\"\nstart: halt\n"},
   {"lib.zs", ".equ A, 1\n"}}, "main.zs -o lib.zs", nullptr,
   1, "zekasm: output would overwrite the source\n", {"main.zs", "lib.zs"}, {}, nullptr, nullptr},
  {"the output is a character device", {{"null", "<link:/dev/null>"}}, "good.zs -o null", nullptr,
   1, "zekasm: cannot write 'null': not a regular file\n", {"null"}, {"good.zek"}, nullptr, nullptr},
  {"the output is a directory", {{"emptydir", "<dir>"}}, "good.zs -o emptydir", nullptr,
   1, "zekasm: cannot write 'emptydir': Is a directory\n", {"emptydir"}, {"good.zek"}, nullptr, nullptr},
  {"the source is a directory", {{"somedir", "<dir>"}}, "somedir -o out.zek", nullptr,
   1, "zekasm: cannot read 'somedir': Is a directory\n", {"somedir"}, {"out.zek"}, nullptr, nullptr},
  {"the source does not exist", {}, "absent.zs", nullptr,
   1, "zekasm: cannot read 'absent.zs': No such file or directory\n", {}, {"absent.zek"}, nullptr, nullptr},
  {"an include is a directory", {{"sub", "<dir>"}, {"main.zs", ".include \"sub\"\n"}}, "main.zs",
   nullptr, 1, "main.zs:1:10: error: cannot read include file 'sub': Is a directory\n", {}, {"main.zek"},
   nullptr, nullptr},
  {"a failed build removes an earlier image", {{"bad.zs", " nop\n"}, {"bad.zek", "<image>"}},
   "bad.zs", nullptr, 1, "bad.zs:1:2: error: unknown mnemonic 'nop'\n", {}, {"bad.zek"}, nullptr, nullptr},
  {"a failed build keeps a file that is no image", {{"bad.zs", " nop\n"}, {"notes.txt", "notes"}},
   "bad.zs -o notes.txt", nullptr, 1, "bad.zs:1:2: error: unknown mnemonic 'nop'\n", {"notes.txt"},
   {}, nullptr, nullptr},
  {"two sources", {}, "good.zs other.zs", nullptr,
   2, "zekasm: The following argument was not expected: other.zs\n", {}, {"good.zek"}, nullptr, nullptr},
  {"no source", {}, "", nullptr, 2, "zekasm: source is required\n", {}, {}, nullptr, nullptr},
  {"an unknown option", {}, "--frob good.zs", nullptr, 2, "zekasm: ", {}, {"good.zek"}, nullptr, nullptr},
  {"-o without a value", {}, "good.zs -o", nullptr, 2, "zekasm: ", {}, {"good.zek"}, nullptr, nullptr},
  {"standard input without -o", {}, "-", "good.zs",
   2, "zekasm: a source on standard input needs -o IMAGE (or -o -)\n", {}, {}, nullptr, nullptr},
  {"a listing and the image both on standard output", {}, "--listing good.zs -o -", nullptr,
   2, "zekasm: --listing and -o - would both write to standard output\n", {}, {}, nullptr, nullptr},
  {"standard input to a file", {}, "- -o out.zek", "good.zs", 0, "", {}, {}, "out.zek", "out.zsym"},
  {"standard input to standard output", {}, "- -o -", "good.zs", 0, "", {}, {}, "stdout", nullptr},
  {"a replaced image", {{"good.zek", "<image>"}}, "good.zs", nullptr, 0, "", {}, {}, "good.zek", "good.zsym"},
  {"--help", {}, "--help", nullptr, 0, "", {}, {}, nullptr, nullptr},
  {"--version", {}, "--version", nullptr, 0, "", {}, {}, nullptr, nullptr},
  {"--symbols naming the image", {}, "good.zs --symbols good.zek", nullptr,
   2, "zekasm: the symbol file 'good.zek' would overwrite the image\n", {}, {"good.zek"}, nullptr,
   nullptr},
  {"an image named like a symbol file", {}, "good.zs -o g.zsym", nullptr, 2,
   "zekasm: the symbol file 'g.zsym' would overwrite the image (use --symbols FILE or "
   "--no-symbols)\n", {}, {"g.zsym"}, nullptr, nullptr},
  {"--symbols naming the source", {}, "good.zs --symbols good.zs", nullptr,
   1, "zekasm: 'good.zs' exists and is no symbol file; not overwritten", {"good.zs"}, {"good.zek"},
   nullptr, nullptr},
  {"a file beside the image that is no symbol file", {{"good.zsym", "notes"}}, "good.zs", nullptr,
   1, "zekasm: 'good.zsym' exists and is no symbol file; not overwritten", {"good.zsym"},
   {"good.zek"}, nullptr, nullptr},
  {"--symbols naming a directory", {{"sdir", "<dir>"}}, "good.zs --symbols sdir", nullptr,
   1, "zekasm: cannot write 'sdir': Is a directory\n", {"sdir"}, {"good.zek"}, nullptr, nullptr},
  {"--symbols with --no-symbols", {}, "good.zs --symbols s.zsym --no-symbols", nullptr,
   2, "zekasm: ", {}, {"good.zek", "s.zsym"}, nullptr, nullptr},
  {"--no-symbols", {}, "good.zs --no-symbols", nullptr, 0, "", {}, {"good.zsym"}, "good.zek",
   nullptr},
  {"--no-symbols removes the symbol file of an earlier build", {{"good.zsym", "<symbols>"}},
   "good.zs --no-symbols", nullptr, 0, "", {}, {"good.zsym"}, "good.zek", nullptr},
  {"--no-symbols keeps a file beside that is no symbol file", {{"good.zsym", "notes"}},
   "good.zs --no-symbols", nullptr, 0, "", {"good.zsym"}, {}, "good.zek", nullptr},
  {"--no-symbols on a failed build removes the earlier symbol file", {{"bad.zs", " frob\n"},
   {"bad.zsym", "<symbols>"}}, "bad.zs --no-symbols", nullptr, 1,
   "bad.zs:1:2: error: unknown mnemonic 'frob'", {}, {"bad.zsym"}, nullptr, nullptr},
  {"--symbols elsewhere", {}, "good.zs --symbols other.sym", nullptr, 0, "", {}, {"good.zsym"},
   "good.zek", "other.sym"},
  {"the image on standard output with --symbols", {}, "good.zs -o - --symbols s.zsym", nullptr,
   0, "", {}, {"good.zsym"}, "stdout", "s.zsym"},
  {"a replaced symbol file", {{"good.zsym", "<symbols>"}}, "good.zs", nullptr, 0, "", {}, {},
   "good.zek", "good.zsym"},
  {"a failed build removes an earlier symbol file", {{"bad.zs", " nop\n"},
   {"bad.zsym", "<symbols>"}}, "bad.zs", nullptr, 1, "bad.zs:1:2: error: unknown mnemonic 'nop'\n",
   {}, {"bad.zsym"}, nullptr, nullptr},
};
// clang-format on

TEST_F(Files, ZekasmCommandLines) {
  const std::vector<uint8_t> good = AssembleText("start: halt\n").image;
  // Built from a range, so zero bytes in the image are kept, and of the same type as what Slurp
  // returns.
  const std::string goodImage(good.begin(), good.end());
  int row = 0;
  for (const CliCase& c : kCli) {
    SCOPED_TRACE(c.what);
    // row is advanced here, so further down the current row is row - 1: the first pass uses row0
    // and later reads row0/stderr.
    const std::string dir = dir_ + "/row" + std::to_string(row++);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/good.zs") << "start: halt\n";
    // Holds the text written for each of the row's regular files, to compare with after the run.
    // Directories and links get no entry.
    std::map<std::string, std::string> before;
    for (const auto& [name, content] : c.files) {
      const std::string path = dir + "/" + name;
      if (content == "<dir>") {
        std::filesystem::create_directory(path);
      } else if (content.rfind("<link:", 0) == 0) {
        // Cuts off the six characters of "<link:" and the closing ">". "<link:/dev/null>" has 16
        // characters, so this takes 16 - 7 = 9 from position 6: "/dev/null".
        std::filesystem::create_symlink(content.substr(6, content.size() - 7), path);
      } else {
        // An earlier image differs from the one good.zs gives.
        const std::string text = content == "<image>"     ? goodImage + "old"
                                 : content == "<symbols>" ? std::string("zsym 1\n# old\n")
                                                          : content;
        std::ofstream(path, std::ios::binary) << text;
        before[name] = text;
      }
    }
    // The cd happens in the child shell, so the test's own directory does not change. ZEKASM_PATH
    // must therefore be valid from the row's directory too. The shell creates stdout and stderr
    // there before zekasm starts.
    const std::string command = "cd " + dir + " && " + ZEKASM_PATH + " " + c.args +
                                (c.input ? std::string(" <") + c.input : std::string()) +
                                " >stdout 2>stderr";
    const int raw = std::system(command.c_str());
    // The exit code may be taken from the wait status only when the process ended normally. A
    // failure here ends the test and skips the remaining rows.
    ASSERT_TRUE(WIFEXITED(raw)) << command;
    EXPECT_EQ(WEXITSTATUS(raw), c.status) << command;
    const std::string err = Read("row" + std::to_string(row - 1) + "/stderr");
    // Silence needs its own branch: an empty string is a prefix of every text, so the prefix test
    // below would accept any output.
    if (*c.error == 0) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
    }
    if (c.status == 2) {
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    for (const std::string& name : c.unchanged) {
      const std::string path = dir + "/" + name;
      // exists follows a link to its target, while is_symlink looks at the link itself, so a link
      // counts as present even when its target cannot be reached.
      EXPECT_TRUE(std::filesystem::exists(path) || std::filesystem::is_symlink(path)) << name;
      // The count test comes first because before[name] would add an empty entry for an unknown
      // name, and the search for leftover files below consults this map.
      if (before.count(name)) {
        EXPECT_EQ(Slurp(path), before[name]) << name;
      }
    }
    for (const std::string& name : c.absent)
      EXPECT_FALSE(std::filesystem::exists(dir + "/" + name)) << name;
    if (c.image) {
      // An equal prefix is not enough. In the row with a replaced image the old file is the good
      // image plus "old", so writing over it without cutting it short would fail here.
      EXPECT_EQ(Slurp(dir + "/" + c.image), goodImage);
    }
    if (c.symbols) {
      // The expected table must be assembled under the same source name that zekasm uses, which is
      // "<stdin>" when the source comes from standard input.
      const std::string name = c.input ? "<stdin>" : "good.zs";
      // The symbol file records the image it was written for.
      const zek::as::Result built = AssembleText("start: halt\n", name);
      // The result is const, so the stamp goes into a copy of its table. Format then gives the
      // exact text the file must hold.
      zek::sym::Table expected = built.symbols;
      expected.image = zek::sym::StampOf(built.image);
      EXPECT_EQ(Slurp(dir + "/" + c.symbols), zek::sym::Format(expected));
    }
    // Wrapped in a std::string to compare characters; two plain char pointers would be compared by
    // address.
    if (std::string(c.args) == "--version") {
      EXPECT_EQ(Slurp(dir + "/stdout"), "zekasm 0.1.0\n");
    }
    // Nothing besides the row's files and what it was asked to write: no temporary files.
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      // Looks only at the top level of the row's directory. The search through c.files admits the
      // directories and links that the map does not hold, and the null checks come before image
      // and symbols are compared.
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "good.zs" || name == "stdout" || name == "stderr" || before.count(name) ||
                  (c.image && name == c.image) || (c.symbols && name == c.symbols) ||
                  std::any_of(c.files.begin(), c.files.end(),
                              [&](const auto& f) { return f.first == name; }))
          << "left behind: " << name;
    }
  }
  // The device behind the link is still one.
  struct stat st {};
  // One row points -o at a link to /dev/null. A tool that replaced the link's target with a
  // regular file would be noticed here.
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A new image gets the permissions of any created file; a replaced one keeps its own.
TEST_F(Files, ZekasmImagesHaveOrdinaryPermissions) {
  const std::string source = Write("p.zs", "start: halt\n");
  const std::string image = dir_ + "/p.zek";
  // umask can be read only by setting it, so a temporary value goes in and the old one is put back
  // at once. That must happen before Run, because the child process inherits the mask.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  ASSERT_EQ(Run(std::string(ZEKASM_PATH) + " " + source), 0);
  struct stat st {};
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  // With a mask of 022 this expects 0666 & ~022 = 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  // 0640 differs from the 0644 that a mask of 022 gives a new file, so with that mask a second run
  // that reset the permissions would be noticed.
  ASSERT_EQ(::chmod(image.c_str(), 0640), 0);
  ASSERT_EQ(Run(std::string(ZEKASM_PATH) + " " + source), 0);
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// After the -I directories zekasm searches <exe>/../share/zekora/include, then <exe>/include.
TEST_F(Files, ZekasmFindsTheIncludesInstalledBesideIt) {
  namespace fs = std::filesystem;
  // Builds a small installation inside the scratch directory, since the search starts from where
  // the executable lies.
  fs::create_directories(dir_ + "/bin/include");
  fs::create_directories(dir_ + "/share/zekora/include");
  // copy_file carries the permissions over, so the copy can be run.
  fs::copy_file(ZEKASM_PATH, dir_ + "/bin/zekasm");
  // both.inc exists in both places with different values, which shows the order of the search;
  // zip.inc exists only in the second, which shows that the search goes on after a miss.
  Write("share/zekora/include/both.inc", ".equ SHARED, 1\n");
  Write("bin/include/both.inc", ".equ SHARED, 2\n");
  Write("bin/include/zip.inc", ".equ ZIPPED, 3\n");
  const std::string source =
      Write("i.zs", ".include \"both.inc\"\n.include \"zip.inc\"\n.byte SHARED, ZIPPED\n");
  ASSERT_EQ(Run(dir_ + "/bin/zekasm " + source), 0) << Read("err.txt");
  const std::string image = Slurp(dir_ + "/i.zek");
  // Skips the 32 bytes before the code. The first byte is 1 if share/zekora/include was searched
  // first and would be 2 if bin/include was; the 3 comes from zip.inc.
  EXPECT_EQ(image.substr(32), std::string("\x01\x03"));
}

#endif  // _WIN32

}  // namespace
}  // namespace zek::as
