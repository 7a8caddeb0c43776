/*
 * Turns one parsed statement and the values of its operands into opcode, operand byte, immediate
 * and length. Encode first sorts the suffixes into a width and conditions, then handles the
 * mnemonics with rules of their own, and last matches the general operand shapes against the
 * instruction tables. Operand values may still be unknown; they are encoded as if they fit a short
 * form, and minLength sets a floor under lengths that are chosen automatically. Messages about
 * wrong operands list the accepted shapes, which are derived from the disassembler's mnemonic
 * table.
 */
#include "asm/instructions.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "asm/disassembler.h"
#include "asm/forms.h"
#include "asm/pseudo.h"
#include "asm/suggest.h"
#include "isa/isa.h"

namespace zek::as {

namespace {

// First opcode with this mnemonic, operand form and length; -1 when there is none.
int FindOp(std::string_view mnemonic, Form form, unsigned length) {
  // The counter is wider than a byte, since a uint8_t would wrap to 0 before it reached 256.
  for (unsigned op = 0; op < 256; ++op) {
    const OpInfo& info = kOpTable[op];
    if (info.mnemonic == mnemonic && info.form == form &&
        OpLength(static_cast<uint8_t>(op)) == length)
      return static_cast<int>(op);
  }
  return -1;
}

// The position found is more than a yes or no: Encode writes it into the H field or the condition
// byte. The order of these tables is therefore part of the encoding.
template <size_t N>
int IndexOf(const std::array<NamedOp, N>& table, std::string_view m, size_t count = N) {
  for (size_t i = 0; i < count; ++i)
    if (table[i].mnemonic == m) return static_cast<int>(i);
  return -1;
}

// The operand shapes of one example line of the mnemonic table: "add rN, [rN+disp]".
std::string Shape(const std::string& example) {
  // For example, "add.w16 r1, [r2+8]" becomes "add rN, [rN+disp]": the suffix is cut at the dot
  // and the operands are generalised one at a time.
  const size_t space = example.find(' ');
  const std::string word = example.substr(0, space);
  std::string shape = word.substr(0, word.find('.'));
  if (space == std::string::npos) return shape;
  const std::string operands = example.substr(space + 1);
  for (size_t at = 0, n = 0; at < operands.size(); ++n) {
    size_t end = operands.find(", ", at);
    if (end == std::string::npos) end = operands.size();
    std::string o = operands.substr(at, end - at);
    // Skips the comma and the space. After the last operand this lands beyond the end, which stops
    // the loop.
    at = end + 2;
    shape += n == 0 ? " " : ", ";
    char bank;
    unsigned reg;
    // The window prefix is copied and then removed, so that the test for '[' below sees the
    // bracket first.
    if (o.rfind("w2:", 0) == 0) {
      shape += "w2:";
      o.erase(0, 3);
    }
    if (o[0] == '[')
      shape += o.find('+') == std::string::npos ? "[rN]" : "[rN+disp]";
    else if (ParseRegister(o, bank, reg) > 0)
      shape += std::string(1, bank) + "N";
    else
      shape += shape.rfind("perm", 0) == 0 ? "PATTERN" : "value";
  }
  return shape;
}

// "add rN, rN; add rN, [rN+disp]; ...": every operand shape the mnemonic accepts, from the
// mnemonic table. A plain [rN] is left out where the same form takes a displacement.
const std::string& AcceptedForms(const std::string& mnemonic) {
  // Built on first use and kept from then on. It is needed only for error messages, and the
  // references returned stay valid.
  static const std::map<std::string, std::string> forms = [] {
    std::map<std::string, std::vector<std::string>> shapes;
    for (const MnemonicRow& row : MnemonicRows()) {
      std::vector<std::string>& list = shapes[row.mnemonic];
      std::string shape = Shape(row.example);
      // Rows that differ only in width or suffix reduce to the same shape, which is listed once,
      // at its first place in the table.
      if (std::find(list.begin(), list.end(), shape) == list.end()) list.push_back(shape);
    }
    std::map<std::string, std::string> out;
    for (auto& [m, list] : shapes) {
      std::string& text = out[m];
      for (const std::string& shape : list) {
        // With both "add rN, [rN]" and "add rN, [rN+disp]" in the list, replacing [rN] in the
        // first gives the second, so the first is dropped.
        const size_t plain = shape.find("[rN]");
        if (plain != std::string::npos &&
            std::find(list.begin(), list.end(),
                      std::string(shape).replace(plain, 4, "[rN+disp]")) != list.end())
          continue;
        text += (text.empty() ? "" : "; ") + shape;
      }
    }
    return out;
  }();
  // Static, because the function returns a reference even for a mnemonic that has no rows.
  static const std::string none;
  auto it = forms.find(mnemonic);
  return it == forms.end() ? none : it->second;
}

bool HasConditions(std::string_view m) {
  return MnemonicTakesCondition(m);
}

// The working state for one statement. out and error belong to the caller and are written in
// place; a step that fails fills error and returns false, so its caller can just pass the false
// on.
struct Context {
  const Statement& st;
  const std::vector<Value>& values;
  uint32_t pc;
  uint32_t minLength;
  Encoded& out;
  ParseError& error;
  std::vector<unsigned> conds;
  unsigned width = 0;  // 0: shortest that fits; 16 or 32: forced

  bool Fail(int col, std::string message) {
    error = {col, std::move(message)};
    return false;
  }
  bool Fail(std::string message) { return Fail(st.opCol, std::move(message)); }

  const Operand& Op(size_t i) const { return st.operands[i]; }
  bool Is(size_t i, OperandKind k) const { return Op(i).kind == k; }
  bool IsReg(size_t i, char bank = 'r') const {
    return Is(i, OperandKind::Reg) && Op(i).bank == bank;
  }

  // Value of operand i as 32 bits; false (with an error) when out of range.
  // A bad number is unknown here; evaluating it reported it.
  bool U32(size_t i, uint32_t& v, const char* what) {
    const Value& x = values[i];
    if (!x.known) {
      // An unknown value is encoded as 0 without an error. Code that picks a length from the value
      // must also ask values[i].known, or it would take this for a real zero.
      v = 0;
      return true;
    }
    if (!ToU32(x.v, v)) return Fail(Op(i).col, std::string(what) + " out of range");
    return true;
  }

  // The length is read back from the opcode, so the two cannot disagree. The opcode must be a real
  // one: -1 from FindOp would be cut to 0xFF, which is halt.
  void Set(int opcode, unsigned operandByte, uint32_t imm = 0) {
    out.opcode = static_cast<uint8_t>(opcode);
    out.operand = static_cast<uint8_t>(operandByte);
    out.imm = imm;
    out.length = OpLength(out.opcode);
  }
  // Both fields must be below 16, since a larger l would spill into h. With h = 3 and l = 5 the
  // byte is 0x35.
  void Set(int opcode, unsigned h, unsigned l, uint32_t imm) { Set(opcode, (h << 4) | l, imm); }

  // Length 4 or 6 for an imm16 (sign-extended) or imm32 operand.
  bool ImmLength(size_t i, uint32_t& v, unsigned& length, const char* what = "immediate") {
    if (!U32(i, v, what)) return false;
    // The test is on the sign-extended value: 0xFFFFFFF0 is -16 and fits, while 0x8000 is 32768
    // and needs the 32-bit form. An unknown value counts as fitting.
    const bool fits = !values[i].known || FitsS16(v);
    if (width == 16) {
      if (!fits) return Fail(Op(i).col, std::string(what) + " does not fit the 16-bit form");
      length = 4;
    } else if (width == 32) {
      length = 6;
    } else {
      // The floor only lifts an automatic choice, so with minLength 6 even a small value gets the
      // long form. An explicit width suffix ignores it.
      length = std::max(fits ? 4u : 6u, minLength);
    }
    return true;
  }

  // Length 2, 4 or 6 of a memory operand: indirect, 16-bit or 32-bit displacement.
  bool MemLength(size_t i, uint32_t& disp, unsigned& length) {
    if (!U32(i, disp, "displacement")) return false;
    const bool known = values[i].known;
    // A forced width keeps the displacement field even when the displacement is 0 or absent.
    if (width == 16) {
      if (known && !FitsS16(disp))
        return Fail(Op(i).col, "displacement does not fit the 16-bit form");
      length = 4;
    } else if (width == 32) {
      length = 6;
    } else {
      // Displacement 0 needs 2 bytes, 8 needs 4 and 40000 needs 6. An unknown displacement starts
      // at the shortest form.
      unsigned need = (Op(i).expr.Empty() || !known || disp == 0) ? 2 : FitsS16(disp) ? 4 : 6;
      length = std::max(need, minLength);
    }
    return true;
  }

  bool NoWindow2(size_t i) {
    if (Op(i).window2) return Fail(Op(i).col, "the second window is only for loads and stores");
    return true;
  }

  // Condition byte from up to two basic conditions; `pair` allows two.
  bool Condition(bool pair, unsigned& c) {
    if (conds.size() > 1 && !pair) return Fail("'" + st.op + "' takes one condition, not a pair");
    // A pair puts its first condition in the high nibble: codes 3 and 5 give 0x35. A single 5
    // gives 0x05, and no condition gives 0. Encode has already limited conds to two entries.
    c = conds.empty() ? 0 : conds.size() == 1 ? conds[0] : (conds[0] << 4) | conds[1];
    return true;
  }

  // A wrong operand count or shape names the forms that would do.
  std::string Accepted() const {
    const std::string& forms = AcceptedForms(st.op);
    return forms.empty() ? "" : " (accepted: " + forms + ")";
  }

  bool Operands(size_t n) {
    if (st.operands.size() != n)
      return Fail("'" + st.op + "' takes " + std::to_string(n) + " operand" + (n == 1 ? "" : "s") +
                  Accepted());
    return true;
  }

  bool BadOperands() { return Fail("invalid operands for '" + st.op + "'" + Accepted()); }

  bool Branch();
  bool Trap();
  bool Encode();
};

bool Context::Branch() {
  const std::string& m = st.op;
  if (st.operands.size() != 1) return Operands(1);
  unsigned c;
  if (IsReg(0)) {
    int op = FindOp(m, Form::CondReg, 2);
    if (op < 0 || width) return BadOperands();
    // No pair here or in the memory form below, because the register number takes up the other
    // nibble of the operand byte.
    if (!Condition(false, c)) return false;
    Set(op, c, Op(0).reg, 0);
    return true;
  }
  if (Is(0, OperandKind::Mem)) {
    if (!NoWindow2(0)) return false;
    uint32_t disp;
    unsigned length = 0;
    if (!MemLength(0, disp, length)) return false;
    int op = FindOp(m, Form::CondMem, length);
    if (op < 0) return Fail(Op(0).col, "'" + m + "' has no form through memory");
    if (!Condition(false, c)) return false;
    Set(op, c, Op(0).reg, disp);
    return true;
  }
  if (!Is(0, OperandKind::Expr)) return BadOperands();
  if (!Condition(true, c)) return false;
  uint32_t t;
  if (!U32(0, t, "target address")) return false;
  const bool known = values[0].known;
  const bool relative = m == "jr" || m == "callr";
  unsigned length = 0;
  if (relative) {
    // Measured from the start of the branch itself, modulo 2^32. From 100 to 40 it is 0xFFFFFFC4,
    // which is -60 and fits 16 bits.
    const uint32_t offset = t - pc;
    uint8_t shortOp;
    unsigned distance;
    // The short form keeps its distance in the low nibble, so the condition must fit in one
    // nibble. From 100 to 110 the distance field is (10 - 4) / 2 = 3, and with condition 5 the
    // operand byte is 0x53.
    if (m == "jr" && width == 0 && minLength <= 2 && c < 16 &&
        (!known || ShortBranch(pc, t, shortOp, distance))) {
      // ShortBranch did not run for an unknown target, so opcode and distance are set here; a
      // forward branch of the shortest reach is assumed.
      if (!known) shortOp = ShortBranchOpcode(true), distance = 0;
      Set(shortOp, c, distance, 0);
      return true;
    }
    const bool fits = !known || FitsS16(offset);
    if (width == 16 && !fits)
      return Fail(Op(0).col, "branch target out of reach of the 16-bit form");
    length = width == 16 ? 4 : width == 32 ? 6 : std::max(fits ? 4u : 6u, minLength);
    // For an unknown target the offset would be just the negated pc, so 0 is stored instead.
    Set(FindOp(m, Form::CondTarget, length), c, known ? offset : 0);
    return true;
  }
  // Absolute targets are compared unsigned, unlike immediates and offsets: 0x9000 fits 16 bits
  // here but would fail FitsS16.
  const bool fits = !known || t <= 0xFFFF;
  if (width == 16 && !fits) return Fail(Op(0).col, "target beyond the 16-bit absolute form");
  length = width == 16 ? 4 : width == 32 ? 6 : std::max(fits ? 4u : 6u, minLength);
  Set(FindOp(m, Form::CondTarget, length), c, t);
  return true;
}

// trap n (R0 kept); trap n, v (R0 = v): 0x7E for v = 0, else imm16 or imm32.
bool Context::Trap() {
  if (st.operands.empty() || st.operands.size() > 2 || !Is(0, OperandKind::Expr))
    return Operands(2);
  uint32_t n;
  if (!U32(0, n, "trap number")) return false;
  // The trap number fills the whole operand byte, which leaves no room for a condition or a
  // register.
  if (n > 255) return Fail(Op(0).col, "trap number out of range 0..255");
  if (st.operands.size() == 1) {
    if (width) return Fail("'trap' without a value for R0 has no wide form");
    Set(FindOp("trap", Form::Trap, 2), n);
    return true;
  }
  if (!Is(1, OperandKind::Expr)) return BadOperands();
  uint32_t v;
  unsigned length = 0;
  if (!ImmLength(1, v, length)) return false;
  // ImmLength gives at least 4, so the two-byte form for zero has to be caught before its length
  // is used. An unknown v is also held as 0, hence the test of known.
  if (width == 0 && minLength <= 2 && values[1].known && v == 0) {
    Set(OpcodeAt(Family::Trap, Form::Trap, 1), n);
    return true;
  }
  Set(OpcodeAt(Family::Trap, Form::Trap, ImmediateRow(length)), n, v);
  return true;
}

// The order of the cases matters. Mnemonics with rules of their own return early, so the shape
// tests further down need not exclude them.
bool Context::Encode() {
  const std::string& m = st.op;
  for (const std::string& s : st.suffixes) {
    if (s == "w16" || s == "w32") {
      if (width) return Fail("more than one width suffix");
      width = s == "w16" ? 16 : 32;
      continue;
    }
    int c = IndexOf(kConditions, s);
    if (c < 0) return Fail("unknown suffix '." + s + "' on '" + m + "'" + SuffixHint(m, s));
    if (!HasConditions(m)) return Fail("'" + m + "' takes no condition");
    // The condition byte has two nibbles, one for each condition.
    if (conds.size() == 2) return Fail("more than two conditions");
    conds.push_back(static_cast<unsigned>(c));
  }
  if (m == "jmp" || m == "jr" || m == "call" || m == "callr") return Branch();
  if (m == "trap") return Trap();
  const size_t n = st.operands.size();
  unsigned c = 0;
  if (m == "ret") {
    if (!Operands(0)) return false;
    // ret has no operands, so the whole operand byte is free for a pair of conditions.
    if (!Condition(true, c)) return false;
    Set(FindOp("ret", Form::CondReturn, 2), c);
    return true;
  }
  // From here on at most one condition is accepted, and only clr and li make use of c.
  if (!Condition(false, c)) return false;

  if (m == "halt") {
    if (!Operands(0)) return false;
    Set(0xFF, 0);
    return true;
  }
  if (m == "clr") {
    if (!Operands(1)) return false;
    if (!IsReg(0)) return BadOperands();
    Set(FindOp("clr", Form::CondMove, 2), c, Op(0).reg, 0);
    return true;
  }
  if (m == "li") {
    if (!Operands(2)) return false;
    if (!IsReg(0) || !Is(1, OperandKind::Expr)) return BadOperands();
    uint32_t v;
    unsigned length = 0;
    if (!ImmLength(1, v, length)) return false;
    // The condition goes in H and the register in L. A value of 0 still gets an immediate here; it
    // is not rewritten as clr.
    Set(FindOp("li", Form::CondMove, length), c, Op(0).reg, v);
    return true;
  }
  if (m == "perm") {
    if (!Operands(2)) return false;
    // The pattern is matched by its spelling, so the operand's text is needed and its value is not
    // used.
    if (!IsReg(0) || !Is(1, OperandKind::Expr) || Op(1).text.empty()) return BadOperands();
    std::string pattern = Op(1).text;
    // Setting bit 0x20 lowers ASCII letters and leaves digits as they are, so patterns may be
    // written in either case.
    for (char& ch : pattern) ch = static_cast<char>(ch | 0x20);
    auto it = std::find(kPermPatterns.begin(), kPermPatterns.end(), pattern);
    if (it == kPermPatterns.end())
      return Fail(Op(1).col, "unknown byte pattern '" + Op(1).text + "'");
    const unsigned index = static_cast<unsigned>(it - kPermPatterns.begin());
    // The 32 possible indexes are split over two opcodes: index 18 becomes 0x2F with H = 2.
    Set(index < 16 ? 0x2E : 0x2F, index % 16, Op(0).reg, 0);
    return true;
  }
  if (m == "addq") {
    if (!Operands(2)) return false;
    if (!Is(1, OperandKind::Expr) || !(IsReg(0) || Is(0, OperandKind::Mem))) return BadOperands();
    uint32_t v;
    if (!U32(1, v, "constant")) return false;
    // Compared as signed 32 bits, so 0xFFFFFFFF is found as -1.
    auto it = std::find(kSmallConstants.begin(), kSmallConstants.end(), static_cast<int32_t>(v));
    if (values[1].known && it == kSmallConstants.end())
      return Fail(Op(1).col, "'addq' adds only 1, 2, 4, 8, 10, 12, 16, 24 or their negatives");
    // Only an unknown constant can get here without a match; it is encoded with field 0.
    const unsigned h =
        it == kSmallConstants.end() ? 0 : static_cast<unsigned>(it - kSmallConstants.begin());
    if (IsReg(0)) {
      if (width) return Fail("'addq' on a register has no wide form");
      Set(FindOp("addq", Form::SmallConst, 2), h, Op(0).reg, 0);
      return true;
    }
    if (!NoWindow2(0)) return false;
    uint32_t disp;
    unsigned length = 0;
    if (!MemLength(0, disp, length)) return false;
    // The register form and the plain [rN] form are both two bytes long, so the length cannot tell
    // them apart and the row is given directly.
    const unsigned row = length == 2 ? 1 : ImmediateRow(length);
    Set(OpcodeAt(Family::SmallAdd, Form::SmallConst, row), h, Op(0).reg, disp);
    return true;
  }

  // These three lookups steer the rest of the function; -1 means that the mnemonic is not in that
  // table.
  const int alu = IndexOf(kAluOps, m);
  const int packed = IndexOf(kPackedOps, m);
  const int selector = IndexOf(kSelectorOps, m);
  const bool wide = width != 0;

  // Loads and stores: rH, [rL + disp] in either window.
  if (FindOp(m, Form::Mem, 2) >= 0) {
    if (n != 2) return Operands(2);
    if (!IsReg(0) || !Is(1, OperandKind::Mem)) return BadOperands();
    uint32_t disp;
    unsigned length = 0;
    if (!MemLength(1, disp, length)) return false;
    // The second-window form of a load or store sits 8 opcodes above the first-window form. The
    // opcode table must keep that distance.
    int op = FindOp(m, Form::Mem, length) + (Op(1).window2 ? 8 : 0);
    Set(op, Op(0).reg, Op(1).reg, disp);
    return true;
  }
  // Two registers of the general bank, or a general register and another bank.
  if (n == 2 && Is(0, OperandKind::Reg) && Is(1, OperandKind::Reg)) {
    if (wide) return Fail("register operands have no wide form");
    // The two banks pick the form, and at least one side must be a general register. The operands
    // keep their written order, the first in H and the second in L.
    Form f = Form::None;
    const char a = Op(0).bank, b = Op(1).bank;
    if (a == 'r' && b == 'r')
      f = Form::RegReg;
    else if (a == 'r' && b == 's')
      f = Form::RegSys;
    else if (a == 's' && b == 'r')
      f = Form::SysReg;
    else if (a == 'r' && b == 'x')
      f = Form::RegExt;
    else if (a == 'x' && b == 'r')
      f = Form::ExtReg;
    int op = FindOp(m, f, 2);
    if (op < 0) return BadOperands();
    Set(op, Op(0).reg, Op(1).reg, 0);
    return true;
  }
  if (n == 2 && IsReg(0) && Is(1, OperandKind::Mem)) {
    if (m == "xchg") {
      // This looks at whether an expression was written, not at its value, so even [r1+0] is
      // refused.
      if (Op(1).window2 || !Op(1).expr.Empty() || wide)
        return Fail(Op(1).col, "'xchg' with memory takes a plain [rN] operand");
      Set(FindOp("xchg", Form::RegMem, 2), Op(0).reg, Op(1).reg, 0);
      return true;
    }
    // NoWindow2 has already filled in its own error, so only the other case needs a message.
    if (alu < 0 || !NoWindow2(1)) return alu < 0 ? BadOperands() : false;
    uint32_t disp;
    unsigned length = 0;
    if (!MemLength(1, disp, length)) return false;
    Set(FindOp(m, Form::AluMemSrc, length), Op(0).reg, Op(1).reg, disp);
    return true;
  }
  if (n == 2 && Is(0, OperandKind::Mem) && IsReg(1)) {
    if (alu < 0 || !NoWindow2(0)) return alu < 0 ? BadOperands() : false;
    uint32_t disp;
    unsigned length = 0;
    if (!MemLength(0, disp, length)) return false;
    // The register goes in H and the base in L, the same as for a memory source, although the
    // register is written second here.
    Set(FindOp(m, Form::AluMemDst, length), Op(1).reg, Op(0).reg, disp);
    return true;
  }
  // Register and immediate: arithmetic, packed lanes, shifts and rotates.
  if (n == 2 && IsReg(0) && Is(1, OperandKind::Expr)) {
    uint32_t v;
    unsigned length = 0;
    // Selector operations below 8 do not combine a register with an immediate, so they fall
    // through to the error.
    if (alu >= 0 || packed >= 0 || selector >= 8) {
      if (!ImmLength(1, v, length)) return false;
      // h, family and form must test the tables in the same order, or an index from one table
      // would be paired with the opcode of another.
      const unsigned h = static_cast<unsigned>(alu >= 0 ? alu : packed >= 0 ? packed : selector);
      const Family family = alu >= 0      ? Family::AluImm
                            : packed >= 0 ? Family::PackedImm
                                          : Family::Selector;
      const Form form = alu >= 0 ? Form::AluImm : packed >= 0 ? Form::PackedImm : Form::Selector;
      Set(OpcodeAt(family, form, ImmediateRow(length)), h, Op(0).reg, v);
      return true;
    }
    return BadOperands();
  }
  // One register: stack operations, and shifts and rotates by 1.
  if (n == 1 && IsReg(0) && selector >= 0) {
    if (wide) return Fail("register operands have no wide form");
    // Row 1 is the form without an immediate. H picks the operation and L names the register.
    Set(OpcodeAt(Family::Selector, Form::Selector, 1), static_cast<unsigned>(selector), Op(0).reg,
        0);
    return true;
  }
  // One immediate: push and the stack-pointer arithmetic.
  if (n == 1 && Is(0, OperandKind::Expr) && selector >= 0 && selector <= 3) {
    uint32_t v;
    unsigned length = 0;
    if (!ImmLength(0, v, length)) return false;
    // No register takes part, so L is 0.
    Set(OpcodeAt(Family::Selector, Form::Selector, ImmediateRow(length)),
        static_cast<unsigned>(selector), 0, v);
    return true;
  }
  // No shape matched. A mnemonic that is known to one of the tables gets the message about its
  // operands; anything else is reported as unknown.
  if (alu >= 0 || packed >= 0 || selector >= 0 || FindOp(m, Form::RegReg, 2) >= 0 ||
      FindOp(m, Form::RegSys, 2) >= 0)
    return BadOperands();
  return Fail("unknown mnemonic '" + m + "'");
}

}  // namespace

bool IsMnemonic(const std::string& op) {
  // Without this test an empty name would match a table entry whose mnemonic is blank.
  if (op.empty()) return false;
  for (const OpInfo& info : kOpTable)
    if (info.mnemonic == op) return true;
  // In these tables the H field picks the operation within a shared opcode, so a search by opcode
  // alone could miss their names.
  return IndexOf(kAluOps, op) >= 0 || IndexOf(kPackedOps, op) >= 0 ||
         IndexOf(kSelectorOps, op) >= 0 || IsPseudo(op);
}

bool EncodeInstruction(const Statement& st, const std::vector<Value>& values, uint32_t pc,
                       uint32_t minLength, Encoded& out, ParseError& error) {
  // The initialisers follow the member order of Context, so a member added or moved there must be
  // matched here. width is left out and starts at 0, meaning automatic.
  Context ctx{st, values, pc, minLength, out, error, {}};
  return ctx.Encode();
}

}  // namespace zek::as
