// assemble(disassemble(bytes)) == bytes over the whole opcode map, and the mnemonic table of the
// language document matches what the tools do.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "asm/assembler.h"
#include "asm/disassembler.h"
#include "asm/encoder.h"
#include "core/image.h"
#include "isa/isa.h"
#include "support/machine_util.h"

namespace zek::as {
namespace {

// Disassembles `image`, assembles the listing and expects the same bytes; on a mismatch names
// the first differing address and the listing line that produced it.
void ExpectRoundTrip(const std::vector<uint8_t>& image, const DisOptions& options = {}) {
  std::string text, error;
  ASSERT_TRUE(Disassemble(image, options, text, error)) << error;
  Result r = AssembleText(text, "listing.zs");
  ASSERT_TRUE(r.ok) << r.diagnostics;
  std::vector<uint8_t> expected = image;
  std::vector<uint8_t> got = r.image;
  if (options.raw) got.erase(got.begin(), got.begin() + 32);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] == expected[i]) continue;
    char addr[16];
    std::snprintf(addr, sizeof addr, "; %04zx", options.raw ? i + 32 : i);
    size_t at = text.find(addr);
    size_t from = text.rfind('\n', at == std::string::npos ? 0 : at);
    FAIL() << "first difference at file offset " << i << "\n"
           << (at == std::string::npos ? text.substr(0, 0) : text.substr(from + 1, 200));
  }
}

// Every opcode with representative operand bytes and immediates, as one body.
TEST(RoundTrip, WholeOpcodeMapWithRepresentativeFields) {
  const uint8_t operands[] = {0x00, 0x01, 0x10, 0x12, 0x7E, 0x80, 0xA5, 0xFF};
  const uint32_t imm16[] = {0, 2, 8, 0x7FFF, 0x8000, 0xFFF0, 0xFFFE, 0xFFFF};
  const uint32_t imm32[] = {0, 4, 0x7FFF, 0x8000, 0xFFFF8000, 0x12345678, 0x80000000, 0xFFFFFFFF};
  enc::Code code;
  for (unsigned op = 0; op < 256; ++op) {
    for (uint8_t operand : operands) {
      const unsigned imm = ImmBytes(static_cast<uint8_t>(op));
      const size_t variants = imm == 0 ? 1 : 8;
      for (size_t v = 0; v < variants; ++v)
        enc::EmitOperand(code, static_cast<uint8_t>(op), operand, imm == 2 ? imm16[v] : imm32[v]);
    }
  }
  enc::Header header;
  header.minMemory = 0x200000;
  header.initialPc = 0x40;
  header.initialSp = 0x100000;
  ExpectRoundTrip(enc::BuildImage(header, code.bytes));
}

// Branch targets of every reach: short forms both ways, 16- and 32-bit relative forms that could
// have been shorter, targets outside the image and targets that wrap below address 0.
TEST(RoundTrip, BranchesOfEveryReach) {
  enc::Code code;
  for (unsigned l = 0; l < 16; ++l) {
    enc::Emit(code, 0x38, 7, l);
    enc::Emit(code, 0x39, 8, l);
  }
  for (uint32_t off : {0u, 2u, 4u, 6u, 0xFFE2u, 0xFFFEu, 0x7FFFu, 0x8000u}) {
    enc::EmitOperand(code, 0xB9, 0x07, off);
    enc::EmitOperand(code, 0xB9, 0x27, off);
    enc::EmitOperand(code, 0xBB, 0x00, off);
    enc::EmitOperand(code, 0xB8, 0x00, off);
  }
  for (uint32_t off : {0u, 4u, 0xFFFFFFFEu, 0x10000u, 0x80000000u, 0xFFFF0000u}) {
    enc::EmitOperand(code, 0xF9, 0x00, off);
    enc::EmitOperand(code, 0xF8, 0x99, off);
    enc::EmitOperand(code, 0xFB, 0x11, off);
    enc::EmitOperand(code, 0xFA, 0x07, off);
  }
  ExpectRoundTrip(enc::BuildImage({}, code.bytes));
}

// Bytes that are no whole instruction, a start address past data, and a bare body.
TEST(RoundTrip, DataLinesStartAddressAndRawBodies) {
  const std::vector<uint8_t> body = {0x11, 0x22, 0x33, 0x12, 0xA8, 0x34,
                                     0x12, 0x00, 0xFF, 0x12, 0xC0, 0x01};
  ExpectRoundTrip(enc::BuildImage({}, body));
  DisOptions start;
  start.starts = {35};
  ExpectRoundTrip(enc::BuildImage({}, body), start);
  DisOptions raw;
  raw.raw = true;
  ExpectRoundTrip(body, raw);
}

// A file shorter than its header: the missing header bytes read as zero and there is no body.
TEST(RoundTrip, ImageShorterThanItsHeader) {
  const std::vector<uint8_t> file = {'Z', 0, 'E', 'K', 0x63, 0xD1, 0x67};
  std::string text, error;
  ASSERT_TRUE(Disassemble(file, {}, text, error)) << error;
  EXPECT_NE(text.find("the file ends inside the header, after 7 of its 32 bytes"),
            std::string::npos)
      << text;
  EXPECT_FALSE(Disassemble({'Z', 0, 'E'}, {}, text, error));
}

// The statements of a listing without indentation and address comments.
std::vector<std::string> Statements(const std::string& listing) {
  std::vector<std::string> lines;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find(';'));
    const size_t from = line.find_first_not_of(' ');
    if (from == std::string::npos) continue;
    line = line.substr(from, line.find_last_not_of(' ') - from + 1);
    lines.push_back(line);
  }
  return lines;
}

// Code is what the entry point (and any --start) reaches; the rest is data, and either way the
// listing assembles back to the same bytes.
TEST(RoundTrip, RecursiveDescentListsUnreachedBytesAsData) {
  struct Case {
    const char* name;
    std::string source;
    std::vector<uint32_t> starts;
    std::vector<std::string> present, absent;  // statements of the listing
  };
  // clang-format off
  const Case cases[] = {
      {"data before code",
       ".byte 0\nstart: li r1, 5\n  add r1, r2\n  halt\n", {},
       {".byte 0x00", "L0021:", "li r1, 5", "add r1, r2", "halt", ".entry L0021"}, {}},
      {"data between functions",
       "start: call f\n  halt\n.ascii \"hi!\"\nf: add r1, r2\n  ret\n", {},
       {"call L0029", ".byte 0x68, 0x69, 0x21", "L0029:", "add r1, r2", "ret"}, {}},
      {"conditional branch and call fall through; the never-branch is not followed",
       "start: jr.z .a\n  jmp.nv 0x40\n.a: call.nz f\n  ret.z\n  halt\n"
       ".org 0x40\n.byte 0x03, 0x0a\nf: ret\n", {},
       {"jr.z L0026", "jmp.nv 0x40", "L0026:", "call.nz L0042", "ret.z", "halt", ".byte 0x03, 0x0a", "L0042:"}, {}},
      {"a jump table's target stays data",
       "start: li r3, table\n  jmp [r3]\n.align 4\ntable: .word target\n"
       "target: li r1, 1\n  halt\n", {},
       {"jmp [r3]", ".byte 0x00, 0x00", ".word 0x0000002c, 0x0001a801", ".byte 0x00, 0xff"}, {"li r1, 1"}},
      {"--start reaches it",
       "start: li r3, table\n  jmp [r3]\n.align 4\ntable: .word target\n"
       "target: li r1, 1\n  halt\n", {0x2c},
       {"jmp [r3]", ".byte 0x00, 0x00", ".word 0x0000002c", "L002C:", "li r1, 1", "halt"}, {}},
      {"an undefined opcode ends the code",
       "start: li r1, 1\n.byte 0x00, 0x26\n  li r2, 2\n  halt\n", {},
       {"li r1, 1", ".word 0xa8022600, 0xff000002"}, {"li r2, 2"}},
      {"a branch into the middle of an instruction ends that path",
       "start: li.w32 r1, 0xff000000\n  jr.nz start + 4\n  halt\n", {},
       {"li r1, 0xff000000", "jr.nz 0x24", "halt"}, {}},
      // Shorter, each would pull its label back by the bytes saved, into reach of that form.
      {"a long branch to a label that the short form would reach",
       "start: jr.w16 end\n.space 32\nend: halt\n", {}, {"jr.w16 L0044", "L0044:"}, {}},
      {"a 32-bit branch to a label that the 16-bit form would reach",
       "start: jr.w32 end\n.space 0x7FFB\nend: halt\n", {}, {"jr.w32 L8021", "L8021:"}, {}},
      {"a 32-bit jump to a label that the 16-bit form would reach",
       "start: jmp.w32 end\n.space 0xFFDA\nend: halt\n", {}, {"jmp.w32 L10000", "L10000:"}, {}},
      {"long runs of one byte",
       "start: halt\n.space 100\n.fill 20, 1, 0xAB\n.byte 1\n", {},
       {"halt", ".space 100", ".space 20, 0xab", ".byte 0x01"}, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = AssembleText(c.source, "case.zs");
    ASSERT_TRUE(r.ok) << r.diagnostics;
    DisOptions options;
    options.starts = c.starts;
    std::string text, error;
    ASSERT_TRUE(Disassemble(r.image, options, text, error)) << error;
    const std::vector<std::string> statements = Statements(text);
    const auto has = [&](const std::string& s) {
      return std::find(statements.begin(), statements.end(), s) != statements.end();
    };
    for (const std::string& s : c.present) EXPECT_TRUE(has(s)) << s << "\n" << text;
    for (const std::string& s : c.absent) EXPECT_FALSE(has(s)) << s << "\n" << text;
    ExpectRoundTrip(r.image, options);
  }
}

// Random bodies from a fixed seed: whatever paths the descent takes through them, every byte comes
// back.
TEST(RoundTrip, RandomBodies) {
  std::mt19937 rng(20240611);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> body(1 + rng() % 300);
    for (uint8_t& b : body) b = static_cast<uint8_t>(rng());
    enc::Header header;
    header.initialPc = 32 + static_cast<uint32_t>(rng() % body.size());
    SCOPED_TRACE(i);
    ExpectRoundTrip(enc::BuildImage(header, body));
  }
}

// Random sources thick with branches, forward and back, near the reach of the short form: their
// listing, which spells every target as a label and every value as a number, assembles to the
// same bytes. Layouts that depended on the order in which the passes met each form differed.
TEST(RoundTrip, RandomSourcesWithBranches) {
  std::mt19937 rng(20241222);
  const char* conditions[] = {"z", "nz", "c", "nc"};
  for (int i = 0; i < 300; ++i) {
    const auto n = static_cast<unsigned>(20 + rng() % 60);
    std::string source;
    for (unsigned k = 0; k < n; ++k) {
      source += "l" + std::to_string(k) + ": ";
      const auto pick = static_cast<unsigned>(rng() % 10);
      if (pick < 5)
        source +=
            std::string("jr.") + conditions[rng() % 4] + " l" + std::to_string(rng() % (n + 1));
      else if (pick < 7)
        source += rng() % 2 ? "li r1, 1" : "li r1, 100000";
      else
        source += "mov r1, r2";
      source += "\n";
    }
    source += "l" + std::to_string(n) + ": halt\n";
    SCOPED_TRACE(source);
    Result r = AssembleText(source, "random.zs");
    ASSERT_TRUE(r.ok) << r.diagnostics;
    ExpectRoundTrip(r.image);
  }
}

// The examples and benchmark kernels as the build assembled them.
TEST(RoundTrip, ExamplesAndKernels) {
  int images = 0;
  for (const char* dir : {ZEK_EXAMPLE_IMAGES_DIR, ZEK_KERNEL_IMAGES_DIR}) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (entry.path().extension() != ".zek") continue;
      SCOPED_TRACE(entry.path().string());
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
      ExpectRoundTrip(image);
      ++images;
    }
  }
  EXPECT_GE(images, 4);  // at least the examples
}

// With the symbol file the listing names what the source named and still gives the same bytes.
// Each row: a source, and lines the listing must hold.
struct SymbolCase {
  const char* what;
  const char* source;
  std::vector<const char*> lines;
};

const SymbolCase kSymbolCases[] = {
    {"labels at definitions, branch targets and the entry",
     "start:  li r1, 3\n        call sub\nloop:   addq r1, -1\n        jr.nz loop\n"
     ".done:  halt\nsub:    ret\n",
     {".entry start", "start:", "    call sub ", "loop:", "    jr.nz loop ",
      "loop.done:", "sub:", "; 0024 start+0x4:", "; 002a loop+0x2:"}},
    {"code reached only through a register is decoded from the line table",
     "start:  li r2, far\n        jmp r2\n        .byte 0xA6, 0xA6, 0xFF\nfar:    li r3, 7\n"
     "        halt\n",
     {"far:", "    li r3, 7 "}},
    {"data labels split the data, a label at the end stays",
     "start:  halt\ntable:  .word 1, 2\nmsg:    .asciz \"hi\"\nend:\n",
     {"table:", "msg:", "end:"}},
    {"two labels at one address, a generated name kept apart from a symbol",
     "start:\nalias:  jr.nz 0x24\n        halt\n        halt\nL0024:  halt\n",
     {"start:\nalias:", "L0024_:\n    halt ", "L0024:\n    halt ", "jr.nz L0024_ "}},
    {"an included file's labels",
     ".include \"sym_lib.inc\"\nstart:  call helper\n        halt\n",
     {"helper:", "    call helper "}},
};

TEST(RoundTrip, ListingsWithSymbolFiles) {
  const std::string dir = test::ScratchPath("zek-roundtrip-symbols");
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/sym_lib.inc") << "        jmp start\nhelper: ret\n";
  for (const SymbolCase& c : kSymbolCases) {
    SCOPED_TRACE(c.what);
    const Result r = AssembleText(c.source, dir + "/prog.zs");
    ASSERT_TRUE(r.ok) << r.diagnostics;
    // Through the file format, as zekdis reads it.
    sym::Table table;
    std::string error;
    ASSERT_TRUE(sym::Parse(sym::Format(r.symbols), table, error)) << error;
    DisOptions options;
    options.symbols = &table;
    ExpectRoundTrip(r.image, options);
    std::string text;
    ASSERT_TRUE(Disassemble(r.image, options, text, error)) << error;
    for (const char* line : c.lines)
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

// The examples and kernels through their own symbol files.
TEST(RoundTrip, ExamplesWithTheirSymbolFiles) {
  int images = 0;
  for (const char* dir : {ZEK_EXAMPLE_IMAGES_DIR, ZEK_KERNEL_IMAGES_DIR}) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (entry.path().extension() != ".zek") continue;
      const std::string symbols = sym::PathBeside(entry.path().string());
      if (!std::filesystem::exists(symbols)) continue;
      SCOPED_TRACE(entry.path().string());
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
      sym::Table table;
      std::string error;
      ASSERT_TRUE(sym::Load(symbols, table, error)) << error;
      DisOptions options;
      options.symbols = &table;
      ExpectRoundTrip(image, options);
      ++images;
    }
  }
  EXPECT_GE(images, 4);
}

TEST(MnemonicTable, EveryExampleAssemblesToItsEncoding) {
  for (const MnemonicRow& row : MnemonicRows()) {
    Result r = AssembleText(".org 0x100\n" + row.example + "\n", "example.zs");
    ASSERT_TRUE(r.ok) << row.example << "\n" << r.diagnostics;
    std::vector<uint8_t> got(r.image.begin() + 0x100, r.image.end());
    EXPECT_EQ(got, row.bytes) << row.example;
    EXPECT_EQ(got.at(1), row.opcode) << row.example;
  }
}

TEST(MnemonicTable, LanguageDocumentHoldsTheCurrentTable) {
  std::ifstream in(std::string(ZEK_DOCS_DIR) + "/assembly.md");
  ASSERT_TRUE(in) << "docs/assembly.md missing";
  std::stringstream doc;
  doc << in.rdbuf();
  const std::string table = MnemonicTableMarkdown();
  if (doc.str().find(table) == std::string::npos) {
    std::ofstream("mnemonic_table.md") << table;
    FAIL() << "docs/assembly.md does not hold the current mnemonic table; the current one is in "
              "mnemonic_table.md beside this test";
  }
}

}  // namespace
}  // namespace zek::as

namespace zek::as {
namespace {

// .extensions writes the tag; zekdis lists it back as the directive that writes the same bytes,
// reserved bits included, and an image without the exact tag gets none.
TEST(RoundTrip, ExtensionTag) {
  struct Case {
    const char* directive;  // in the source, "" for none
    bool tagged;
    uint32_t word;
    const char* listed;  // the directive zekdis lists, "" for none
  };
  // clang-format off
  const Case cases[] = {
      {"",                               false, 0, ""},
      {".extensions clock",              true,  1, ".extensions clock"},
      {".extensions input",              true,  2, ".extensions input"},
      {".extensions input, clock",       true,  3, ".extensions clock, input"},
      {".extensions clock, clock",       true,  1, ".extensions clock"},
      {".extensions",                    true,  0, ".extensions"},
      {".extensions clock, 0x100",       true,  0x101, ".extensions clock, 0x100"},
      {".extensions 0x80000000",         true,  0x80000000, ".extensions 0x80000000"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directive);
    const Result r = AssembleText(std::string(c.directive) + "\nstart: halt\n", "case.zs");
    ASSERT_TRUE(r.ok) << r.diagnostics;
    ASSERT_GE(r.image.size(), 32u);
    const ImageHeader h = ReadImageHeader(r.image.data());
    EXPECT_EQ(HasExtensionTag(h), c.tagged);
    EXPECT_EQ(ExtensionFeatures(h), c.word);
    if (!c.tagged) {
      EXPECT_EQ(h.unused24 | h.unused28, 0u);
    }
    std::string text, error;
    ASSERT_TRUE(Disassemble(r.image, {}, text, error)) << error;
    const std::vector<std::string> statements = Statements(text);
    const auto listed = std::find_if(statements.begin(), statements.end(),
                                     [](const auto& s) { return s.rfind(".extensions", 0) == 0; });
    EXPECT_EQ(listed == statements.end() ? "" : *listed, c.listed) << text;
    EXPECT_EQ(text.find("unexamined header bytes"), std::string::npos);
    ExpectRoundTrip(r.image);
  }
  // Bytes 24..31 that are not the tag stay a note, as any other unexamined bytes.
  std::vector<uint8_t> image = AssembleText(".extensions clock\nstart: halt\n", "a.zs").image;
  image[27] = 'x';
  std::string text, error;
  ASSERT_TRUE(Disassemble(image, {}, text, error)) << error;
  EXPECT_EQ(text.find(".extensions"), std::string::npos);
  EXPECT_NE(text.find("unexamined header bytes are not zero"), std::string::npos);
}

TEST(Assembler, ExtensionsRefusals) {
  // clang-format off
  const struct { const char* source; const char* error; } cases[] = {
      {".extensions clock, sound\n",          "unknown extension 'sound' (clock, input)"},
      {".extensions clock\n.extensions input\n", "'.extensions' given twice"},
      {".extensions -1\n",                    "feature bits out of range"},
      {".extensions \"clock\"\n",             "expected 'clock', 'input' or feature bits"},
      {".extensions r1\n",                    "expected 'clock', 'input' or feature bits"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const Result r = AssembleText(std::string(c.source) + "halt\n", "bad.zs");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.diagnostics.find(c.error), std::string::npos) << r.diagnostics;
  }
}

}  // namespace
}  // namespace zek::as
