/*
 * Reads values from the stopped machine, and writes them to it, through typed expressions. Text is
 * cut at a comparison operator, each side is lexed and parsed into a tree, and evaluation is a
 * separate step, so a condition parsed once can be evaluated again as registers change. Names are
 * resolved during evaluation, against gMachine and gDebug.symbols. An assignment sends its right
 * side, and a memory target's address, along the same path before the session stores the result.
 * Failures return false with a message in `error`.
 */
#include "debug/evaluate.h"

#include <cctype>
#include <vector>

#include "asm/lexer.h"
#include "core/machine.h"
#include "debug/session.h"

namespace zek::debug {

namespace {

enum Compare { kNone, kEq, kNe, kLt, kLe, kGt, kGe };

// Finds the one top-level comparison operator; "<<" and ">>" are shifts.
size_t FindComparison(const std::string& t, int& op, size_t& width) {
  bool quoted = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '\'' || c == '"') quoted = !quoted;
    if (quoted) continue;
    const char n = i + 1 < t.size() ? t[i + 1] : '\0';
    // Two-character operators are tried before single ones; otherwise "<=" would match as "<" and
    // leave "=" on the right side. For "r1 <= 5" the result is position 3, kLe and width 2, which
    // gives "r1 " and " 5".
    width = 2;
    if (c == '=' && n == '=') return op = kEq, i;
    if (c == '!' && n == '=') return op = kNe, i;
    if ((c == '<' || c == '>') && n == c) {
      // Passes the second character of the shift, which would otherwise be tested as a comparison
      // on the next round: in "1<<2 < r3" the match is the lone "<".
      ++i;
      continue;
    }
    if (c == '<' && n == '=') return op = kLe, i;
    if (c == '>' && n == '=') return op = kGe, i;
    width = 1;
    if (c == '<') return op = kLt, i;
    if (c == '>') return op = kGt, i;
  }
  op = kNone;
  return std::string::npos;
}

bool ParseOne(const std::string& text, as::Expr& out, std::string& error) {
  std::vector<as::Token> toks;
  as::LexError lexError;
  if (!as::LexLine(text, toks, lexError)) {
    error = lexError.message;
    return false;
  }
  // The list ends with an End token, so a single token means there was no expression text, as on
  // the left of "== 3".
  if (toks.size() == 1) {
    error = "an expression is missing";
    return false;
  }
  size_t pos = 0;
  as::ExprError exprError;
  if (!as::ParseExpr(toks, pos, out, exprError, [](const std::string& s) { return s; })) {
    error = exprError.message;
    return false;
  }
  // The whole text has to be used up; tokens left after a complete expression are refused, not
  // ignored.
  if (toks[pos].kind != as::Tok::End) {
    error = "unexpected '" + toks[pos].text + "' in '" + text + "'";
    return false;
  }
  return true;
}

// Registers are tried before symbols, so a symbol named like a register, such as "sp", cannot be
// reached by that name.
bool Lookup(const std::string& name, int64_t& value) {
  char bank = 0;
  unsigned index = 0;
  if (RegisterName(name, bank, index)) {
    const uint32_t* regs = bank == 'r' ? gMachine.R : bank == 's' ? gMachine.S : gMachine.X;
    value = regs[index];
    return true;
  }
  const auto v = LookupSymbol(gDebug.symbols, name);
  if (!v) return false;
  value = *v;
  return true;
}

// Only the first evaluation error is reported, and `value` is written only on success. The
// expression's current address is the saved PC.
bool EvalOne(const as::Expr& e, int64_t& value, std::string& error) {
  as::EvalContext ctx;
  ctx.lookup = Lookup;
  ctx.here = gMachine.S[kSavedPC];
  ctx.final = true;
  std::vector<as::ExprError> errors;
  const as::Value v = as::Eval(e, ctx, errors);
  if (!errors.empty()) {
    error = errors.front().message;
    return false;
  }
  if (!v.known) {
    error = "the value is unknown";
    return false;
  }
  value = v.v;
  return true;
}

}  // namespace

bool RegisterName(const std::string& name, char& bank, unsigned& index) {
  std::string n;
  for (char c : name) n += char(std::tolower(static_cast<unsigned char>(c)));
  if (n == "pc") return bank = 's', index = kSavedPC, true;
  if (n == "sp") return bank = 's', index = kSP, true;
  if (n.size() < 2 || n.size() > 3 || (n[0] != 'r' && n[0] != 's' && n[0] != 'x')) return false;
  // Checking the digits first means std::stoi gets only one or two digits and cannot throw. A
  // leading zero is refused, so "r7" is a register and "r07" is not.
  if (!std::isdigit(static_cast<unsigned char>(n[1])) ||
      (n.size() == 3 && !std::isdigit(static_cast<unsigned char>(n[2]))) ||
      (n.size() == 3 && n[1] == '0')) {
    return false;
  }
  index = unsigned(std::stoi(n.substr(1)));
  if (index > 15) return false;
  bank = n[0];
  return true;
}

bool ParseCondition(const std::string& text, Condition& out, std::string& error) {
  size_t width = 0;
  int op = kNone;
  const size_t at = FindComparison(text, op, width);
  // Clears what an earlier parse left, so a condition without an operator has an empty right side.
  out = {};
  out.compare = op;
  if (op == kNone) return ParseOne(text, out.left, error);
  return ParseOne(text.substr(0, at), out.left, error) &&
         ParseOne(text.substr(at + width), out.right, error);
}

// Values are computed in 64 bits and cut to the low 32 before use. "-1 > 5" therefore compares
// 0xFFFFFFFF with 5 and yields 1.
bool EvaluateCondition(const Condition& c, uint32_t& value, std::string& error) {
  int64_t a = 0, b = 0;
  if (!EvalOne(c.left, a, error)) return false;
  if (c.compare == kNone) {
    value = static_cast<uint32_t>(a);
    return true;
  }
  if (!EvalOne(c.right, b, error)) return false;
  // Compared as the machine compares: unsigned 32-bit.
  const uint32_t x = static_cast<uint32_t>(a), y = static_cast<uint32_t>(b);
  bool r = false;
  switch (c.compare) {
    case kEq: r = x == y; break;
    case kNe: r = x != y; break;
    case kLt: r = x < y; break;
    case kLe: r = x <= y; break;
    case kGt: r = x > y; break;
    case kGe: r = x >= y; break;
    default: break;
  }
  value = r ? 1 : 0;
  return true;
}

bool DebugEvaluate(const std::string& text, uint32_t& value, std::string& error) {
  Condition c;
  return ParseCondition(text, c, error) && EvaluateCondition(c, value, error);
}

}  // namespace zek::debug

namespace zek::debug {

bool DebugAssign(const std::string& text, std::string& error) {
  const size_t eq = text.find('=');
  // Splits at the first "=", and refuses "==" there so that a comparison is not taken for an
  // assignment. "r1 = r2 == 3" passes and stores 0 or 1 in r1.
  if (eq == std::string::npos || (eq + 1 < text.size() && text[eq + 1] == '=')) {
    error = "expected TARGET = EXPR";
    return false;
  }
  std::string target = text.substr(0, eq);
  while (!target.empty() && std::isspace(static_cast<unsigned char>(target.back())))
    target.pop_back();
  while (!target.empty() && std::isspace(static_cast<unsigned char>(target.front())))
    target.erase(0, 1);
  uint32_t value = 0;
  if (!DebugEvaluate(text.substr(eq + 1), value, error)) return false;
  char bank = 0;
  unsigned index = 0;
  if (RegisterName(target, bank, index)) return DebugSetRegister(bank, index, value, error);
  // Memory: [ADDR], b[ADDR], h[ADDR], w[ADDR] (a word when no width is given).
  unsigned width = 4;
  // A letter before the bracket selects the width and is then removed: "h[0x100]" becomes
  // "[0x100]" with width 2. An unknown letter gives width 0, refused below.
  if (target.size() > 1 && target[1] == '[') {
    const char w = char(std::tolower(static_cast<unsigned char>(target[0])));
    width = w == 'b' ? 1 : w == 'h' ? 2 : w == 'w' ? 4 : 0;
    target.erase(0, 1);
  }
  if (width == 0 || target.size() < 3 || target.front() != '[' || target.back() != ']') {
    error = "'" + target + "' is no register or memory location";
    return false;
  }
  uint32_t address = 0;
  if (!DebugEvaluate(target.substr(1, target.size() - 2), address, error)) return false;
  std::vector<uint8_t> bytes;
  // Low byte first, dropping what does not fit: 0x12345678 at width 2 stores 78 56.
  for (unsigned i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return DebugWriteMemory(address, bytes, error);
}

}  // namespace zek::debug
