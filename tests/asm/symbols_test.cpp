// Symbol and line files: what zekasm records, the text format both ways, and the lookups the
// tools make.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "asm/assembler.h"
#include "support/machine_util.h"
#include "symbols/symbols.h"

namespace zek::sym {
namespace {

// A program with an include, local labels, constants of both kinds and data between the code.
Table Assembled() {
  // A folder of this process's own: the test cases run as parallel processes.
  const std::string dir = test::ScratchPath("zek-symbols-test");
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the include is complete on disk
  // before the assembler opens it.
  std::ofstream(dir + "/lib.inc") << ".equ LIMIT, 0x100\nhelper:\n    addq r1, 1\n    ret\n";
  const std::string source =
      ".equ NEG, -5\n"
      ".set N, 1\n"
      ".set N, 2\n"
      "start:  li r1, LIMIT\n"
      "        call helper\n"
      "loop:   addq r1, -1\n"
      "        jr.nz loop\n"
      ".out:   halt\n"
      "table:  .word 1, 2\n"
      ".include \"lib.inc\"\n";
  const as::Result r = as::AssembleText(source, dir + "/prog.zs");
  // ASSERT_TRUE cannot be used here: it returns without a value, and this function returns a
  // Table.
  EXPECT_TRUE(r.ok) << r.diagnostics;
  return r.symbols;
}

TEST(SymbolFile, RecordsEverySymbolAndInstruction) {
  const Table t = Assembled();
  ASSERT_EQ(t.files.size(), 2u);
  EXPECT_EQ(std::filesystem::path(t.files[1]).filename(), "lib.inc");
  struct Want {
    const char* name;
    int64_t value;
    Kind kind;
  };
  // Order of first definition, with N listed once under its last value. Code fills 0x20 to 0x2D
  // and table's two words take 8 bytes from 0x2E, which puts helper at 0x36.
  const Want want[] = {
      {"NEG", -5, Kind::Equ},          {"N", 2, Kind::Set},
      {"start", 0x20, Kind::Label},    {"loop", 0x28, Kind::Label},
      {"loop.out", 0x2C, Kind::Label}, {"table", 0x2E, Kind::Label},
      {"LIMIT", 0x100, Kind::Equ},     {"helper", 0x36, Kind::Label},
  };
  ASSERT_EQ(t.symbols.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(t.symbols[i].name, want[i].name);
    EXPECT_EQ(t.symbols[i].value, want[i].value);
    EXPECT_EQ(t.symbols[i].kind, want[i].kind);
  }
  // address, length, file, line, column: data lines have none.
  const Line lines[] = {{0x20, 4, 0, 4, 9}, {0x24, 4, 0, 5, 9}, {0x28, 2, 0, 6, 9},
                        {0x2A, 2, 0, 7, 9}, {0x2C, 2, 0, 8, 9}, {0x36, 2, 1, 3, 5},
                        {0x38, 2, 1, 4, 5}};
  ASSERT_EQ(t.lines.size(), std::size(lines));
  for (size_t i = 0; i < std::size(lines); ++i) {
    EXPECT_EQ(t.lines[i].address, lines[i].address) << i;
    EXPECT_EQ(t.lines[i].length, lines[i].length) << i;
    EXPECT_EQ(t.lines[i].file, lines[i].file) << i;
    EXPECT_EQ(t.lines[i].line, lines[i].line) << i;
    EXPECT_EQ(t.lines[i].col, lines[i].col) << i;
  }
}

TEST(SymbolFile, TextRoundTripsAndLookupsAnswer) {
  Table t = Assembled();
  // Written raw, the newline would split the record in two. Only entry 0 changes, so the lib.inc
  // lookups below still work.
  t.files[0] = "odd\\dir\nname.zs";  // escapes survive
  Table back;
  std::string error;
  ASSERT_TRUE(Parse(Format(t), back, error)) << error;
  EXPECT_EQ(Format(back), Format(t));
  EXPECT_EQ(back.files[0], t.files[0]);

  // Constants do not count as labels: N is 2, yet 0x1F is not reported as N+0x1D.
  EXPECT_EQ(LabelText(back, 0x1F), "");
  EXPECT_EQ(LabelText(back, 0x20), "start");
  EXPECT_EQ(LabelText(back, 0x2A), "loop+0x2");
  // The last byte of table, 0x2E + 7; helper takes over at 0x36.
  EXPECT_EQ(LabelText(back, 0x35), "table+0x7");
  EXPECT_EQ(LocationText(back, 0x2B), back.files[0] + ":7:9");  // inside an instruction
  // The halt covers 0x2C and 0x2D, so its range ends just before this address.
  EXPECT_EQ(LocationText(back, 0x2E), "");                      // data
  // The include's path as the assembler joined it: "\\" between folder and name on Windows.
  const std::string lib = LocationText(back, 0x38);
  // The expected ending has 11 characters and the separator is one more; a shorter string would
  // make the subtractions below wrap around.
  ASSERT_GE(lib.size(), 12u);
  EXPECT_EQ(lib.substr(lib.size() - 11), "lib.inc:4:5");
  EXPECT_TRUE(lib[lib.size() - 12] == '/' || lib[lib.size() - 12] == '\\') << lib;
  EXPECT_EQ(AddressesOf(back, "lib.inc", 3), std::vector<uint32_t>{0x36});
  EXPECT_EQ(AddressesOf(back, "ib.inc", 3), std::vector<uint32_t>{});  // whole components only
  ASSERT_NE(Find(back, "LIMIT"), nullptr);
  EXPECT_EQ(Find(back, "LIMIT")->value, 0x100);
  EXPECT_EQ(Find(back, "nothing"), nullptr);
  EXPECT_EQ(PathBeside("dir/prog.zek"), "dir/prog.zsym");
  // The dot belongs to the folder. Cutting at the last dot of the whole path would give dir.zsym.
  EXPECT_EQ(PathBeside("dir.v2/prog"), "dir.v2/prog.zsym");
}

TEST(SymbolFile, MalformedFilesAreRefusedWithTheLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "not a symbol file"},
      {"zsym 2\n", "not a symbol file"},
      {"zsym 1\nfile 1 a.zs\n", "line 2: file indices"},
      {"zsym 1\nlabel 0x20\n", "line 2: bad symbol name"},
      {"zsym 1\nlabel zz start\n", "line 2: expected 'label VALUE NAME'"},
      {"zsym 1\nlabel 0x100000000 start\n", "line 2: label address out of range"},
      {"zsym 1\nline 0x20 2 0 1 1\n", "line 2: unknown file index"},
      {"zsym 1\nfile 0 a.zs\nline 0x20 2 0 1\n", "line 3: expected 'line"},
      {"zsym 1\nfile 0 a.zs\nline 0xFFFFFFFF 4 0 1 1\n", "line 3: bad instruction length"},
      {"zsym 1\nfile 0 a.zs\nline 0x20 4 0 1 1\nline 0x22 2 0 2 1\n", "overlap"},
      {"zsym 1\nfile 0 bad\\q\n", "line 2: expected 'file"},
      {"zsym 1\nimage 48\n", "line 2: expected 'image LENGTH HASH'"},
      {"zsym 1\nimage 48 0x1 extra\n", "line 2: expected 'image LENGTH HASH'"},
      {"zsym 1\nimage -1 0x1\n", "line 2: expected 'image LENGTH HASH'"},
  };
  for (const Case& c : cases) {
    Table t;
    std::string error;
    EXPECT_FALSE(Parse(c.text, t, error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
    EXPECT_TRUE(t.symbols.empty() && t.lines.empty());
  }
  // Comments, blank lines, CR LF endings and records of later versions are fine.
  Table t;
  std::string error;
  ASSERT_TRUE(Parse("zsym 1\r\n# note\r\n\r\nfuture 1 2\r\nlabel 0x20 a\r\n", t, error)) << error;
  EXPECT_EQ(LabelText(t, 0x24), "a+0x4");
}

// The file records the image it describes; a reader compares it with the image it has, from the
// file or from a loaded machine's memory. Files without the record (older builds) still read.
TEST(SymbolFile, RecordsItsImageAndRefusesAnother) {
  const as::Result built = as::AssembleText("start: li r1, 5\n halt\n", "p.zs");
  ASSERT_TRUE(built.ok) << built.diagnostics;
  const std::vector<uint8_t>& image = built.image;
  Table t = built.symbols;
  t.image = StampOf(image);
  EXPECT_EQ(t.image->length, image.size());
  Table back;
  std::string error;
  ASSERT_TRUE(Parse(Format(t), back, error)) << error;
  ASSERT_TRUE(back.image.has_value());
  EXPECT_EQ(*back.image, *t.image);

  ASSERT_GT(image.size(), 32u);
  std::vector<uint8_t> otherByte = image;
  otherByte.at(33) = static_cast<uint8_t>(otherByte.at(33) ^ 1);  // in the body
  std::vector<uint8_t> shorter = image;
  shorter[4] = static_cast<uint8_t>(shorter[4] - 2);  // the header announces two bytes less body
  std::vector<uint8_t> memory = image;
  memory.resize(image.size() + 64, 0xFF);  // memory past the image's body
  Table old = built.symbols;               // no image record
  struct Case {
    const char* what;
    const Table& table;
    const std::vector<uint8_t>& bytes;
    const char* mismatch;  // how the reason begins; "" when the file may be used
  };
  const Case cases[] = {
      {"the same image", back, image, ""},
      {"the image as loaded into memory", back, memory, ""},
      {"one byte changed", back, otherByte, "made for another image (same length, other bytes)"},
      {"another length", back, shorter, "made for another image (38 bytes, this one has 36)"},
      {"a file of an older build", old, otherByte, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MismatchWith(c.table, c.bytes).rfind(c.mismatch, 0), 0u)
        << MismatchWith(c.table, c.bytes);
    if (!*c.mismatch) {
      EXPECT_EQ(MismatchWith(c.table, c.bytes), "");
    }
  }
}

}  // namespace
}  // namespace zek::sym
