/*
 * Turns the tokens of one line into a Statement: ParseStatement takes off the label, splits the
 * mnemonic from its suffixes, then has LineParser read one operand at a time. LineParser's methods
 * share the cursor pos and report through Fail; the first operand error ends the line. Look-ahead
 * is not bounds-checked, so the token list must end with a Tok::End token. The scope string
 * belongs to the caller and carries the last global label from line to line.
 */
#include "asm/syntax.h"

#include <array>
#include <cctype>
#include <string_view>

#include "asm/instructions.h"

namespace zek::as {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsPunct(const Token& t, const char* p) {
  return t.kind == Tok::Punct && t.text == p;
}

// Whether a word, as the first word of a line, names an instruction or a directive.
bool IsOperation(const Token& t) {
  if (t.kind != Tok::Ident) return false;
  const std::string word = Lower(t.text);
  // The search starts at 1 because the leading dot is part of a directive's name: ".byte.x" is
  // looked up as ".byte", "ldw.w16" below as "ldw".
  if (word[0] == '.') return IsDirective(word.substr(0, word.find('.', 1)));
  return IsMnemonic(word.substr(0, word.find('.')));
}

struct LineParser {
  const std::vector<Token>& toks;
  std::string& scope;
  std::vector<ParseError>& errors;
  size_t pos = 0;

  // With scope "main", ".loop" becomes "main.loop"; names without a leading dot pass unchanged.
  std::string Qualify(const std::string& name) const {
    return !name.empty() && name[0] == '.' ? scope + name : name;
  }

  // The constant false lets a parse method report and give up in one return statement.
  bool Fail(int col, std::string message) {
    errors.push_back({col, std::move(message)});
    return false;
  }

  // Names are qualified here, while scope still holds this line's global label, so the stored
  // expression needs no scope later.
  bool ParseValue(Expr& e) {
    ExprError err;
    if (!ParseExpr(toks, pos, e, err, [this](const std::string& n) { return Qualify(n); }))
      return Fail(err.col, err.message);
    return true;
  }

  // [rN], [rN+expr], [rN-expr], optionally preceded by w2:
  bool ParseMemory(Operand& o) {
    ++pos;  // [
    const Token& r = toks[pos];
    char bank;
    unsigned reg;
    int kind = r.kind == Tok::Ident ? ParseRegister(r.text, bank, reg) : 0;
    if (kind < 0) return Fail(r.col, "bad register '" + r.text + "'");
    // bank is set only when kind is 1, so kind must be tested first.
    if (kind == 0 || bank != 'r') return Fail(r.col, "expected an address register r0..r15");
    o.reg = reg;
    ++pos;
    if (IsPunct(toks[pos], "+")) {
      ++pos;
      if (!ParseValue(o.expr)) return false;
    } else if (IsPunct(toks[pos], "-")) {
      // Unlike '+', the '-' is not skipped: ParseValue takes it as the sign, so [r3-8] has the
      // displacement -8.
      if (!ParseValue(o.expr)) return false;
    }
    // A register in the displacement would otherwise be an undefined symbol.
    for (const ExprNode& n : o.expr.nodes)
      if (n.op == ExprOp::Sym && ParseRegister(n.name, bank, reg) != 0)
        return Fail(n.col, "no register + register addressing");
    if (!IsPunct(toks[pos], "]")) return Fail(toks[pos].col, "expected ']'");
    ++pos;
    return true;
  }

  bool ParseOperand(Operand& o) {
    const Token& t = toks[pos];
    o.col = t.col;
    if (t.kind == Tok::String) {
      o.kind = OperandKind::String;
      o.text = t.text;
      ++pos;
      return true;
    }
    if (IsPunct(t, "[")) {
      o.kind = OperandKind::Mem;
      return ParseMemory(o);
    }
    // Without the colon, w2 is an ordinary name and falls through to the expression case.
    if (t.kind == Tok::Ident && Lower(t.text) == "w2" && IsPunct(toks[pos + 1], ":")) {
      pos += 2;
      if (!IsPunct(toks[pos], "[")) return Fail(toks[pos].col, "expected '[' after 'w2:'");
      o.kind = OperandKind::Mem;
      o.window2 = true;
      return ParseMemory(o);
    }
    if (t.kind == Tok::Ident) {
      int kind = ParseRegister(t.text, o.bank, o.reg);
      if (kind < 0) return Fail(t.col, "bad register '" + t.text + "'");
      if (kind > 0) {
        o.kind = OperandKind::Reg;
        ++pos;
        return true;
      }
    }
    o.kind = OperandKind::Expr;
    const bool single = (t.kind == Tok::Ident || t.kind == Tok::Number) &&
                        (toks[pos + 1].kind == Tok::End || IsPunct(toks[pos + 1], ","));
    if (single) {
      // Kept as written for operands that are names rather than values (byte patterns).
      o.text = t.text;
      // A malformed number standing alone is only marked, not reported, since the operand may be a
      // byte pattern whose text is what counts.
      if (t.kind == Tok::Number && t.bad) {
        o.badNumber = true;
        ++pos;
        return true;
      }
    }
    return ParseValue(o.expr);
  }
};

}  // namespace

bool IsDirective(const std::string& op) {
  // clang-format off
  static constexpr std::array<std::string_view, 17> kDirectives = {
    ".include", ".byte", ".half", ".word", ".ascii", ".asciz", ".org", ".fill", ".space",
    ".align", ".equ", ".set", ".memory", ".entry", ".stack", ".insn", ".extensions",
  };
  // clang-format on
  for (std::string_view d : kDirectives)
    if (op == d) return true;
  return false;
}

// Writes bank and reg only when it returns 1. Any non-digit after the first letter gives 0, so
// "sp" stays usable as a symbol, while leading zeros are accepted: "r07" is r7.
int ParseRegister(const std::string& name, char& bank, unsigned& reg) {
  if (name.size() < 2) return 0;
  char b = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  if (b != 'r' && b != 's' && b != 'x') return 0;
  unsigned v = 0;
  for (size_t i = 1; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
    v = v * 10 + static_cast<unsigned>(name[i] - '0');
    // Stopping here keeps v from wrapping round on a long digit string and landing back in 0..15.
    if (v > 99) return -1;
  }
  if (v > 15) return -1;
  bank = b;
  reg = v;
  return 1;
}

void ParseStatement(const std::vector<Token>& toks, std::string& scope, Statement& st,
                    std::vector<ParseError>& errors) {
  LineParser p{toks, scope, errors};
  // A label: a name followed by ':'.
  if (toks[0].kind == Tok::Ident && IsPunct(toks[1], ":")) {
    const std::string& name = toks[0].text;
    char bank;
    unsigned reg;
    // Nonzero covers -1 too, so "r16:" is refused like "r3:"; st.label then stays empty.
    if (ParseRegister(name, bank, reg) != 0) {
      p.Fail(toks[0].col, "a register name cannot be a label: '" + name + "'");
    } else if (name[0] == '.') {
      if (scope.empty()) p.Fail(toks[0].col, "local label '" + name + "' before any global label");
      // A local label leaves scope alone, so several in a row belong to the same global label.
      st.label = scope + name;
    } else {
      st.label = name;
      scope = name;
    }
    st.labelCol = toks[0].col;
    // The label is skipped even when it was refused, so the rest of the line still gets parsed and
    // checked.
    p.pos = 2;
  }
  const Token& t = toks[p.pos];
  if (t.kind == Tok::End) return;
  if (t.kind != Tok::Ident) {
    p.Fail(t.col, "expected an instruction or directive, found '" + t.text + "'");
    return;
  }
  // Mnemonic with dot-separated suffixes; a directive keeps its leading dot.
  std::string word = Lower(t.text);
  size_t first = word[0] == '.' ? word.find('.', 1) : word.find('.');
  st.op = word.substr(0, first);
  while (first != std::string::npos) {
    size_t next = word.find('.', first + 1);
    // For "ldw.eq.w16" the dots at 3 and 6 give "eq", then npos as the count takes the remaining
    // "w16". A trailing dot yields one empty suffix.
    st.suffixes.push_back(
        word.substr(first + 1, next == std::string::npos ? next : next - first - 1));
    first = next;
  }
  st.opCol = t.col;
  ++p.pos;
  // An unknown word is reported alone: its operands would only give errors of their own.
  const bool directive = st.op[0] == '.';
  if (directive ? !IsDirective(st.op) : !IsMnemonic(st.op)) {
    std::string message =
        std::string(directive ? "unknown directive '" : "unknown mnemonic '") + st.op + "'";
    // p.pos is already past the unknown word: if an operation follows, as in "loop ldw", the word
    // was probably meant as a label.
    if (st.label.empty() && IsOperation(toks[p.pos]))
      message += " (a label needs a colon: '" + t.text + ":')";
    p.Fail(t.col, message);
    return;
  }
  if (toks[p.pos].kind == Tok::End) return;
  for (;;) {
    Operand o;
    // Operands parsed before the failing one stay in st.operands.
    if (!p.ParseOperand(o)) return;
    st.operands.push_back(std::move(o));
    if (toks[p.pos].kind == Tok::End) return;
    if (!IsPunct(toks[p.pos], ",")) {
      p.Fail(toks[p.pos].col, "expected ',' or end of line, found '" + toks[p.pos].text + "'");
      return;
    }
    ++p.pos;
  }
}

}  // namespace zek::as
