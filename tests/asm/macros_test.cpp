// Macros, repetitions, conditional assembly and pseudo-instructions: each source against the one
// written out by hand, the diagnostics inside expansions, and the bounds on expansion.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "asm/assembler.h"
#include "asm/disassembler.h"
#include "asm/pseudo.h"

namespace zek::as {
namespace {

// Tests source expansion by its results: most programs that use macros, repetitions, conditions or
// pseudo-instructions must give the same image as a plain program, so the encoding itself is not
// checked here. The kSame table holds such pairs, and a round trip through Disassemble shows that
// pseudo-instructions leave no trace in an image. The remaining tests compare the documented
// pseudo-instruction table, the notes that lead from a fault out through its expansions, and the
// single error that ends runaway expansion.
struct SameBytes {
  const char* what;
  const char* source;
  const char* written;  // the same program without macros, conditions or pseudo-instructions
};

// clang-format off
const SameBytes kSame[] = {
  {"parameters, a default and arguments by name",
   ".macro load reg, value=2\n  li \\reg, \\value\n.endm\n  load r1\n  load r2, 5\n  load value=7, reg=r3\n  load r4,",
   "  li r1, 2\n  li r2, 5\n  li r3, 7\n  li r4, 2"},
  {"arguments with brackets, commas in strings and expressions",
   ".macro put where, text\n  stb r1, \\where\n  .ascii \\text\n.endm\n  put [r2+4], \"a,b\"\n  put [r2 + (1 + 2)], \"c\"",
   "  stb r1, [r2+4]\n  .ascii \"a,b\"\n  stb r1, [r2+3]\n  .ascii \"c\""},
  {"\\@ gives each expansion its own local labels",
   ".macro wait n\n  li r1, \\n\n.w\\@: addq r1, -1\n  jr.nz .w\\@\n.endm\nstart: wait 3\n  wait 4\n  halt",
   "start: li r1, 3\n.w0: addq r1, -1\n  jr.nz .w0\n  li r1, 4\n.w1: addq r1, -1\n  jr.nz .w1\n  halt"},
  {"\\() ends a parameter name inside a word; other backslashes stay",
   ".macro op kind, r\n  ld\\kind\\()  \\r, [r2]\n  .ascii \"\\n\"\n.endm\n  op w, r1\n  op b, r3",
   "  ldw r1, [r2]\n  .ascii \"\\n\"\n  ldb r3, [r2]\n  .ascii \"\\n\""},
  {"a label on the invocation line, a macro inside a macro",
   ".macro two a\n  push \\a\n  push \\a\n.endm\n.macro four a\n  two \\a\n  two \\a\n.endm\n.stack 0x100\nstart: four r5\n  jr start",
   ".stack 0x100\nstart: push r5\n  push r5\n  push r5\n  push r5\n  jr start"},
  {"a macro that defines a macro",
   ".macro maker name, v\n.macro \\name\n  li r1, \\v\n.endm\n.endm\n  maker one, 1\n  one\n  one",
   "  li r1, 1\n  li r1, 1"},
  {".rept with a constant count, nested, and zero times",
   ".equ N, 2\n  .rept N + 1\n  inc r1\n  .rept N\n  dec r2\n  .endr\n  .endr\n  .rept 0\n  halt\n  .endr",
   "  inc r1\n  dec r2\n  dec r2\n  inc r1\n  dec r2\n  dec r2\n  inc r1\n  dec r2\n  dec r2"},
  {".if, .elseif and .else take the first true branch; nested ones inside false branches are skipped",
   ".equ W, 320\n.if W < 256\n  li r1, 1\n.elseif W == 320 && W != 0\n  li r1, 2\n.if 1\n  li r2, 2\n.endif\n.elseif 1\n  li r1, 3\n.else\n  li r1, 4\n.endif\n"
   ".if 0\n.if 1\n  halt\n.else\n  halt\n.endif\n  frob @\n.endif",
   "  li r1, 2\n  li r2, 2"},
  {".ifdef and .ifndef see the labels and constants defined above them",
   "a: halt\n.ifdef a\n  li r1, 1\n.endif\n.ifdef b\n  li r1, 2\n.endif\n.ifndef b\n  li r1, 3\n.endif\n.equ b, 0\n.ifdef b\n  li r1, 4\n.endif\n.ifdef .x\n.endif\n.x:",
   "a: halt\n  li r1, 1\n  li r1, 3\n  li r1, 4\n.x:"},
  {".set changes the value that the conditions below it see",
   ".set MODE, 1\n.macro pick\n.if MODE == 1\n  li r1, 1\n.else\n  li r1, 2\n.endif\n.endm\n  pick\n.set MODE, 2\n  pick",
   "  li r1, 1\n  li r1, 2"},
  {"a definition inside a false branch does not count",
   ".if 0\n.macro m\n  halt\n.endm\n.endif\n.macro m\n  li r1, 9\n.endm\n  m",
   "  li r1, 9"},
  {"pseudo-instructions are the instruction they stand for",
   "  nop\n  neg r3\n  inc r1\n  dec [r2+8]\n  mov r4, 0x12345\n  mov.z r5, -1\n  mov r1, r2\n  inc.w16 [r1]",
   "  mov r0, r0\n  cneg r3\n  addq r1, 1\n  addq [r2+8], -1\n  li r4, 0x12345\n  li.z r5, -1\n  mov r1, r2\n  addq.w16 [r1], 1"},
};
// clang-format on

TEST(Macros, ExpandToTheProgramWrittenOut) {
  for (const SameBytes& c : kSame) {
    SCOPED_TRACE(c.what);
    const Result got = AssembleText(c.source, "macro.zs");
    // The written form is the expansion done by hand. With N = 2, for example, .rept N + 1 makes
    // three passes of one inc and two dec, so that row writes out nine instructions.
    const Result want = AssembleText(c.written, "plain.zs");
    ASSERT_TRUE(got.ok) << got.diagnostics;
    ASSERT_TRUE(want.ok) << want.diagnostics;
    // Both builds must have succeeded before this: two failed builds could each give an empty
    // image and compare equal.
    EXPECT_EQ(got.image, want.image);
    // Also rules out messages that do not stop the build.
    EXPECT_EQ(got.diagnostics, "");
  }
}

// zekdis prints the real instruction, and its listing assembles back to the same bytes.
TEST(Macros, DisassemblerPrintsTheRealInstructionOfAPseudo) {
  const Result r = AssembleText("start: nop\n  neg r3\n  inc r1\n  dec r2\n  mov r4, 7\n  halt\n");
  ASSERT_TRUE(r.ok) << r.diagnostics;
  std::string text, error;
  // Uses default options; the listing goes into text and a failure's reason into error.
  ASSERT_TRUE(Disassemble(r.image, {}, text, error)) << error;
  for (const char* real : {"mov r0, r0", "cneg r3", "addq r1, 1", "addq r2, -1", "li r4, 7"})
    EXPECT_NE(text.find(real), std::string::npos) << real << "\n" << text;
  // The two spaces put in front keep the search for "neg " from matching inside "cneg r3", which
  // the listing must contain.
  for (const char* pseudo : {"nop", "neg ", "inc ", "dec "})
    EXPECT_EQ(text.find(std::string("  ") + pseudo), std::string::npos) << pseudo << "\n" << text;
  // The image is not empty, so a listing that failed to assemble would show up here as a
  // difference.
  EXPECT_EQ(AssembleText(text, "listing.zs").image, r.image);
}

TEST(Macros, LanguageDocumentHoldsThePseudoInstructionTable) {
  // ZEK_DOCS_DIR comes from the build, so the document is found whatever directory the test runs
  // in.
  std::ifstream in(std::string(ZEK_DOCS_DIR) + "/assembly.md");
  ASSERT_TRUE(in) << "docs/assembly.md missing";
  std::stringstream doc;
  doc << in.rdbuf();
  const std::string table = PseudoTableMarkdown();
  // The table must appear in the document exactly as generated, spacing and line ends included. A
  // change to the pseudo-instructions therefore fails here until the document holds the new table.
  if (doc.str().find(table) == std::string::npos) {
    // Written to the current directory and closed at the end of the statement, ready to be copied
    // into the document.
    std::ofstream("pseudo_table.md") << table;
    FAIL() << "docs/assembly.md does not hold the current pseudo-instruction table; the current "
              "one is in pseudo_table.md beside this test";
  }
}

// A fault inside an expansion names the line in the body, then each invocation outward.
TEST(Macros, DiagnosticsNameTheMacroLineAndEveryInvocation) {
  const Result r = AssembleText(
      ".macro inner v\n  li r1, \\v\n  pushh r1\n.endm\n.macro outer\n  inner 3\n.endm\n"
      "start: outer\n  .rept 2\n  inner 4\n  .endr\n",
      "m.zs");
  // One error through outer and one for each of the two .rept passes: 1 + 2 = 3. The same body
  // line is reported again for each expansion, and notes do not count as errors.
  EXPECT_EQ(r.errors, 3);
  EXPECT_EQ(r.diagnostics,
            "m.zs:3:3: error: unknown mnemonic 'pushh' (did you mean 'push'?)\n"
            "  pushh r1\n"
            "  ^\n"
            "m.zs:6:3: note: in expansion of macro 'inner'\n"
            "  inner 3\n"
            "  ^\n"
            "m.zs:8:8: note: in expansion of macro 'outer'\n"
            "start: outer\n"
            "       ^\n"
            "m.zs:3:3: error: unknown mnemonic 'pushh' (did you mean 'push'?)\n"
            "  pushh r1\n"
            "  ^\n"
            "m.zs:10:3: note: in expansion of macro 'inner'\n"
            "  inner 4\n"
            "  ^\n"
            "m.zs:9:3: note: in expansion of '.rept'\n"
            "  .rept 2\n"
            "  ^\n"
            "m.zs:3:3: error: unknown mnemonic 'pushh' (did you mean 'push'?)\n"
            "  pushh r1\n"
            "  ^\n"
            "m.zs:10:3: note: in expansion of macro 'inner'\n"
            "  inner 4\n"
            "  ^\n"
            "m.zs:9:3: note: in expansion of '.rept'\n"
            "  .rept 2\n"
            "  ^\n");
  // The listing shows the expanded lines with their arguments.
  Options o;
  o.listing = true;
  const Result listed = AssembleText(".macro put v\n  .byte \\v\n.endm\n  put 7\n", "l.zs", o);
  ASSERT_TRUE(listed.ok);
  // The byte 07 and the 22 spaces after it fill 24 characters, so a change to the width of that
  // column breaks this text. The line must read .byte 7, with the argument in place of the
  // parameter.
  EXPECT_NE(listed.listing.find("00000020  07" + std::string(22, ' ') + "  .byte 7\n"),
            std::string::npos)
      << listed.listing;
}

// The message is compared as the start of the diagnostics up to its line end, so the notes about
// expansions that may follow are left out.
struct Bound {
  const char* source;
  const char* message;  // the one error, after "b.zs:"
};

// Expansion ends with one error at a bound, whatever the source asks for.
TEST(Macros, ExpansionIsBoundedLikeIncludes) {
  // clang-format off
  const Bound kBounds[] = {
    {".macro loop\n  loop\n.endm\n  loop",
     "2:3: error: expansions nested too deeply (more than 64)"},
    {".macro twice\n  twice\n  twice\n.endm\n  twice",
     "2:3: error: expansions nested too deeply (more than 64)"},
    {"  .rept 250000\n  .rept 250000\n  .endr\n  .endr",
     "2:3: error: macros and .rept made more than 250000 lines (include chain: b.zs:2)"},
    {"  .rept 250000\n  .rept 250000\n  halt\n  .endr\n  .endr",
     "3:1: error: macros and .rept made more than 250000 lines (include chain: b.zs:3)"},
  };
  // clang-format on
  for (const Bound& b : kBounds) {
    SCOPED_TRACE(b.source);
    // Stopping at the first bound matters for time as well as for text. twice calls itself two
    // times, so carrying on after the depth error would double the work at each of 64 levels, and
    // the nested .rept rows ask for 250000 * 250000 = 62500000000 passes.
    const Result r = AssembleText(b.source, "b.zs");
    EXPECT_FALSE(r.ok);
    // Exactly one error shows that the bound ended the whole expansion and not just the innermost
    // call. The substr keeps the failure message short if thousands of errors come out instead.
    EXPECT_EQ(r.errors, 1) << r.diagnostics.substr(0, 2000);
    EXPECT_EQ(r.diagnostics.rfind(std::string("b.zs:") + b.message + "\n", 0), 0u)
        << r.diagnostics.substr(0, 2000);
  }
}

}  // namespace
}  // namespace zek::as
