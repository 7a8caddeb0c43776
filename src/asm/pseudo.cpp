/*
 * Turns pseudo-instructions into real ones with the help of one table. RewritePseudo finds the row
 * whose name and operand shape fit the statement, appends the row's extra operands and replaces
 * the mnemonic. The same table feeds the error text and the Markdown table through Written and
 * Meaning, so a new row shows up in all of them. A new shape has to be taught to Matches, Written
 * and Meaning together.
 */
#include "asm/pseudo.h"

#include <string_view>
#include <vector>

namespace zek::as {

namespace {

// Operand shapes: "" none, "r" a general register, "rm" a general register or a memory
// operand, "rv" a general register and a value.
struct PseudoOp {
  std::string_view name;
  std::string_view shape;
  std::string_view real;
  std::string_view extra;  // operands appended after those written
  std::string_view what;
};

// clang-format off
constexpr PseudoOp kPseudoOps[] = {
  {"nop", "",   "mov",  "r0, r0", "no operation (R0 = R0)"},
  {"neg", "r",  "cneg", "",       "R = -R"},
  {"inc", "rm", "addq", "1",      "add 1 to a register or a word in memory"},
  {"dec", "rm", "addq", "-1",     "subtract 1 from a register or a word in memory"},
  {"mov", "rv", "li",   "",       "load a register with a value"},
};
// clang-format on

bool IsGeneral(const Operand& o) {
  return o.kind == OperandKind::Reg && o.bank == 'r';
}

// A shape that is not tested by name is treated as "rv", the last case.
bool Matches(std::string_view shape, const std::vector<Operand>& ops) {
  if (shape.empty()) return ops.empty();
  if (shape == "r") return ops.size() == 1 && IsGeneral(ops[0]);
  if (shape == "rm")
    return ops.size() == 1 && (IsGeneral(ops[0]) || ops[0].kind == OperandKind::Mem);
  return ops.size() == 2 && IsGeneral(ops[0]) && ops[1].kind == OperandKind::Expr;
}

std::string Written(const PseudoOp& p) {
  const std::string name(p.name);
  if (p.shape.empty()) return name;
  if (p.shape == "r") return name + " rN";
  if (p.shape == "rm") return name + " rN; " + name + " [rN+disp]";
  return name + " rN, value";
}

// Builds the real instruction as text: the operands as written, then the extra ones. For inc this
// gives 'addq rN, 1', for nop 'mov r0, r0'.
std::string Meaning(const PseudoOp& p) {
  std::string first = p.shape.empty() ? "" : "rN";
  if (p.shape == "rv") first += ", value";
  std::string operands = first;
  if (!p.extra.empty()) operands += (operands.empty() ? "" : ", ") + std::string(p.extra);
  return std::string(p.real) + (operands.empty() ? "" : " " + operands);
}

// The extra operands are kept as source text and go through the normal lexer and parser, with the
// real mnemonic in front to form a whole statement. They get the column `col`, because they have
// no place of their own in the source line.
std::vector<Operand> ExtraOperands(const PseudoOp& p, int col) {
  if (p.extra.empty()) return {};
  std::vector<Token> toks;
  LexError lexError;
  LexLine(std::string(p.real) + " " + std::string(p.extra), toks, lexError);
  Statement st;
  std::string scope;
  std::vector<ParseError> errors;
  ParseStatement(toks, scope, st, errors);
  for (Operand& o : st.operands) o.col = col;
  return st.operands;
}

}  // namespace

bool IsPseudo(const std::string& op) {
  for (const PseudoOp& p : kPseudoOps)
    if (p.name == op) return true;
  return false;
}

bool RewritePseudo(Statement& st, ParseError& error) {
  const PseudoOp* named = nullptr;
  for (const PseudoOp& p : kPseudoOps) {
    if (p.name != st.op) continue;
    named = &p;
    // A name match with the wrong shape goes on searching, so one name may have several rows.
    if (!Matches(p.shape, st.operands)) continue;
    // 'inc r3' becomes 'addq r3, 1': the written operand stays first and the extra one follows.
    for (Operand& o : ExtraOperands(p, st.opCol)) st.operands.push_back(std::move(o));
    st.op = std::string(p.real);
    return true;
  }
  // A real instruction of that name takes the other operand shapes.
  if (!named || st.op == "mov") return true;
  // Reached only by names that are not real instructions. 'mov r1, r2' does not fit "rv" and has
  // already been returned unchanged above.
  error = {st.opCol, "invalid operands for '" + st.op + "' (accepted: " + Written(*named) +
                         "; it stands for '" + Meaning(*named) + "')"};
  return false;
}

std::string PseudoTableMarkdown() {
  std::string out =
      "| pseudo-instruction | assembles as | operation |\n"
      "|---|---|---|\n";
  for (const PseudoOp& p : kPseudoOps)
    out += "| `" + Written(p) + "` | `" + Meaning(p) + "` | " + std::string(p.what) + " |\n";
  return out;
}

}  // namespace zek::as
