// Passes over the parsed statements: layout until every address settles, then emission.
//
// A layout pass keeps every instruction at its current length and only notes the longer forms
// its operands need. They are taken after a pass whose symbols all kept their values from the
// pass before, so each was measured between true positions, never against a label's address
// from an older layout. Starting from the shortest forms, lengths thus grow only as far as the
// addresses of the program require, however it spells them (symbols or numbers, directives or
// data).
#include "asm/assembler.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "asm/encoder.h"
#include "asm/forms.h"
#include "asm/instructions.h"
#include "asm/unit.h"
#include "core/image.h"
#include "isa/isa.h"

namespace zek::as {

namespace {

constexpr int kMaxPasses = 64;
constexpr uint32_t kMaxBody = 100'000'000;  // the loader refuses larger images

enum class SymKind : uint8_t { Label, Equ, Set };

struct Symbol {
  int64_t value = 0;
  SymKind kind = SymKind::Label;
  int line = 0;
  size_t seq = 0;  // the defining statement
  int col = 1;
};

// A statement and column that a diagnostic found after the pass points at.
struct Where {
  size_t seq;
  int col;
};

struct Assembler {
  Assembler(Unit& u, const Options& o) : unit(u), options(o) {}
  Unit& unit;
  const Options& options;
  // Symbols of the previous pass (labels moved by the growth since) answer forward references;
  // those of this pass win.
  std::map<std::string, Symbol> previous, current;
  bool final = false;
  bool changed = false;
  uint32_t loc = enc::kBodyStart;
  uint32_t here = enc::kBodyStart;  // $: the address of the statement being assembled
  std::vector<uint8_t> body;
  std::optional<int64_t> memory, entry, stack;
  std::optional<uint32_t> extensions;  // the feature word of .extensions
  std::optional<Where> entryAt;        // the .entry statement
  std::optional<Where> firstChange;    // first symbol or length that moved in this pass
  std::vector<uint32_t> needed;        // per statement: a longer length its operands need
  std::optional<Where> tooLarge;       // first statement that took the body past the limit
  std::optional<uint32_t> firstInstruction;
  std::string listing;
  std::vector<sym::Line> lines;  // final pass: one per instruction

  size_t Seq(const Statement& st) const {
    return static_cast<size_t>(&st - unit.statements.data());
  }
  void Changed(size_t seq, int col) {
    changed = true;
    if (!firstChange || seq < firstChange->seq) firstChange = Where{seq, col};
  }
  void ErrorAt(const Where& w, std::string message) {
    unit.Error(unit.statements[w.seq], w.col, std::move(message));
  }

  bool Lookup(const std::string& name, int64_t& v) const {
    auto it = current.find(name);
    if (it == current.end()) {
      it = previous.find(name);
      if (it == previous.end()) return false;
    }
    v = it->second.value;
    return true;
  }

  Value Evaluate(const Statement& st, const Operand& o) {
    if (o.badNumber) {
      if (final) unit.Error(st, o.col, "bad number '" + o.text + "'");
      return {};
    }
    if (o.kind != OperandKind::Expr && o.kind != OperandKind::Mem) return {true, 0};
    EvalContext ctx{[this](const std::string& n, int64_t& v) { return Lookup(n, v); }, here, final};
    std::vector<ExprError> errors;
    Value v = Eval(o.expr, ctx, errors);
    for (ExprError& e : errors) unit.Error(st, e.col, std::move(e.message));
    return v;
  }

  void Define(const Statement& st, const std::string& name, int64_t value, SymKind kind, int col) {
    auto it = current.find(name);
    if (it != current.end() && !(kind == SymKind::Set && it->second.kind == SymKind::Set)) {
      if (final)
        unit.Error(st, col,
                   "duplicate symbol '" + name + "' (first defined on line " +
                       std::to_string(it->second.line) + ")");
      return;
    }
    current[name] = {value, kind, st.line, Seq(st), col};
  }

  void Emit(uint8_t b) {
    if (final && body.size() < kMaxBody) body.push_back(b);
    ++loc;
  }
  void EmitLE(uint32_t v, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) Emit(static_cast<uint8_t>(v >> (8 * i)));
  }

  // A count or address that must be known when the statement is laid out.
  bool Known(const Statement& st, const Operand& o, int64_t& v, int64_t lo, int64_t hi,
             const char* what) {
    Value x = Evaluate(st, o);
    if (!x.known) return false;
    if (x.v < lo || x.v > hi) {
      if (final) unit.Error(st, o.col, std::string(what) + " out of range");
      return false;
    }
    v = x.v;
    return true;
  }

  bool Need(const Statement& st, size_t lo, size_t hi) {
    if (st.operands.size() >= lo && st.operands.size() <= hi) return true;
    if (final) unit.Error(st, st.opCol, "wrong number of operands for '" + st.op + "'");
    return false;
  }

  void Data(const Statement& st, unsigned bytes) {
    const int64_t lo = bytes == 4 ? -(int64_t{1} << 31) : -(int64_t{1} << (8 * bytes - 1));
    const int64_t hi = bytes == 4 ? 0xFFFFFFFF : (int64_t{1} << (8 * bytes)) - 1;
    for (const Operand& o : st.operands) {
      if (o.kind == OperandKind::String && bytes == 1) {
        for (char c : o.text) Emit(static_cast<uint8_t>(c));
        continue;
      }
      if (o.kind != OperandKind::Expr) {
        if (final) unit.Error(st, o.col, "expected a value");
        EmitLE(0, bytes);
        continue;
      }
      Value v = Evaluate(st, o);
      if (v.known && (v.v < lo || v.v > hi) && final)
        unit.Error(st, o.col,
                   "value " + std::to_string(v.v) + " does not fit in " +
                       std::to_string(8 * bytes) + " bits");
      EmitLE(static_cast<uint32_t>(v.v), bytes);
    }
  }

  void Fill(const Statement& st, int64_t count, unsigned size, int64_t value) {
    if (count * size > kMaxBody || loc + count * size > kMaxBody + enc::kBodyStart) {
      if (final) unit.Error(st, st.opCol, "image too large");
      return;
    }
    // Layout passes only count; a count that follows a later label may change in every one
    // of them, so each pass must cost the same whatever the count.
    const int64_t bytes = count * size;
    if (!final) {
      loc += static_cast<uint32_t>(bytes);
      return;
    }
    if (size == 1) {
      const size_t room = kMaxBody - body.size();
      body.insert(body.end(), std::min<size_t>(static_cast<size_t>(bytes), room),
                  static_cast<uint8_t>(value));
      loc += static_cast<uint32_t>(bytes);
      return;
    }
    for (int64_t i = 0; i < count; ++i) EmitLE(static_cast<uint32_t>(value), size);
  }

  bool Header(const Statement& st, std::optional<int64_t>& field) {
    if (!Need(st, 1, 1)) return false;
    Value v = Evaluate(st, st.operands[0]);
    uint32_t u;
    if (!v.known) return false;
    if (!ToU32(v.v, u)) {
      if (final) unit.Error(st, st.operands[0].col, "value out of range");
      return false;
    }
    if (field && final) unit.Error(st, st.opCol, "'" + st.op + "' given twice");
    field = u;
    return true;
  }

  void SymbolDirective(const Statement& st, SymKind kind) {
    if (!st.operands.empty() && st.operands[0].kind == OperandKind::Reg) {
      const Operand& r = st.operands[0];
      if (final)
        unit.Error(st, r.col,
                   "'" + std::string(1, r.bank) + std::to_string(r.reg) + "' is a register name");
      return;
    }
    if (st.operands.size() != 2 || st.operands[0].kind != OperandKind::Expr ||
        st.operands[0].expr.nodes.size() != 1 || st.operands[0].expr.nodes[0].op != ExprOp::Sym) {
      if (final) unit.Error(st, st.opCol, "expected '" + st.op + " NAME, value'");
      return;
    }
    Value v = Evaluate(st, st.operands[1]);
    if (v.known) Define(st, st.operands[0].expr.nodes[0].name, v.v, kind, st.operands[0].col);
  }

  // `.extensions clock, input`: the services the image asks for, by name, or feature bits as a
  // number (reserved bits, as zekdis lists them).
  void Extensions(const Statement& st) {
    if (extensions && final) unit.Error(st, st.opCol, "'.extensions' given twice");
    uint32_t word = 0;
    for (const Operand& o : st.operands) {
      if (o.kind == OperandKind::Expr && o.expr.nodes.size() == 1 &&
          o.expr.nodes[0].op == ExprOp::Sym) {
        const std::string& name = o.expr.nodes[0].name;
        if (name == "clock") {
          word |= kExtClock;
        } else if (name == "input") {
          word |= kExtInput;
        } else if (final) {
          unit.Error(st, o.col, "unknown extension '" + name + "' (clock, input)");
        }
        continue;
      }
      if (o.kind != OperandKind::Expr) {
        if (final) unit.Error(st, o.col, "expected 'clock', 'input' or feature bits");
        continue;
      }
      int64_t v = 0;
      if (!Known(st, o, v, 0, 0xFFFFFFFF, "feature bits")) continue;
      word |= static_cast<uint32_t>(v);
    }
    extensions = word;
  }

  void Directive(const Statement& st) {
    const std::string& d = st.op;
    const std::vector<Operand>& ops = st.operands;
    int64_t a = 0, b = 0, c = 0;
    if (d == ".include") return;
    if (d == ".byte") return Data(st, 1);
    if (d == ".half") return Data(st, 2);
    if (d == ".word") return Data(st, 4);
    if (d == ".ascii" || d == ".asciz") {
      for (const Operand& o : ops) {
        if (o.kind != OperandKind::String) {
          if (final) unit.Error(st, o.col, "expected a string");
          continue;
        }
        for (char ch : o.text) Emit(static_cast<uint8_t>(ch));
        if (d == ".asciz") Emit(0);
      }
      return;
    }
    if (d == ".org") {
      if (!Need(st, 1, 1) || !Known(st, ops[0], a, enc::kBodyStart, kMaxBody, "address")) return;
      if (a < loc) {
        if (final) unit.Error(st, ops[0].col, "'.org' cannot move backward");
        return;
      }
      return Fill(st, a - loc, 1, 0);
    }
    if (d == ".fill") {
      if (!Need(st, 1, 3) || !Known(st, ops[0], a, 0, kMaxBody, "count")) return;
      b = 1;
      if (ops.size() > 1 && !Known(st, ops[1], b, 1, 4, "size")) return;
      if (b == 3) {
        if (final) unit.Error(st, ops[1].col, "size must be 1, 2 or 4");
        return;
      }
      if (ops.size() > 2 && !Known(st, ops[2], c, -(int64_t{1} << 31), 0xFFFFFFFF, "value")) return;
      return Fill(st, a, static_cast<unsigned>(b), c);
    }
    if (d == ".space") {
      if (!Need(st, 1, 2) || !Known(st, ops[0], a, 0, kMaxBody, "count")) return;
      if (ops.size() > 1 && !Known(st, ops[1], c, -128, 255, "fill byte")) return;
      return Fill(st, a, 1, c);
    }
    if (d == ".align") {
      if (!Need(st, 1, 2) || !Known(st, ops[0], a, 1, 1 << 16, "alignment")) return;
      if (ops.size() > 1 && !Known(st, ops[1], c, -128, 255, "fill byte")) return;
      return Fill(st, (a - loc % a) % a, 1, c);
    }
    if (d == ".equ") return SymbolDirective(st, SymKind::Equ);
    if (d == ".set") return SymbolDirective(st, SymKind::Set);
    if (d == ".memory") {
      if (Header(st, memory) && *memory > kMaxBody && final)
        unit.Error(st, ops[0].col, "minimum memory size above 100000000");
      return;
    }
    if (d == ".entry") {
      if (Header(st, entry)) entryAt = Where{Seq(st), ops[0].col};
      return;
    }
    if (d == ".stack") {
      Header(st, stack);
      return;
    }
    if (d == ".extensions") return Extensions(st);
    if (d == ".insn") {
      if (!Need(st, 2, 3)) return;
      if (!Known(st, ops[0], a, 0, 255, "opcode") || !Known(st, ops[1], b, 0, 255, "operand byte"))
        return EmitLE(0, 2);
      const uint8_t opcode = static_cast<uint8_t>(a);
      const unsigned imm = ImmBytes(opcode);
      if (ops.size() == 3 && imm == 0 && final)
        unit.Error(st, ops[2].col, "this opcode takes no immediate");
      if (ops.size() == 3 && imm > 0)
        Known(st, ops[2], c, -(int64_t{1} << 31), 0xFFFFFFFF, "immediate");
      if (imm == 2 && (c < -32768 || c > 0xFFFF) && final)
        unit.Error(st, ops[2].col, "immediate does not fit in 16 bits");
      Emit(static_cast<uint8_t>(b));
      Emit(opcode);
      return EmitLE(static_cast<uint32_t>(c), imm);
    }
    if (final) unit.Error(st, st.opCol, "unknown directive '" + d + "'");
  }

  void Instruction(Statement& st) {
    if (!firstInstruction) firstInstruction = loc;
    if (!IsMnemonic(st.op)) {
      if (final) unit.Error(st, st.opCol, "unknown mnemonic '" + st.op + "'");
      return EmitLE(0, 2);
    }
    std::vector<Value> values;
    // The byte pattern of perm is a name of its own, not a symbol.
    for (const Operand& o : st.operands)
      values.push_back(st.op == "perm" && &o != &st.operands[0] ? Value{true, 0} : Evaluate(st, o));
    Encoded e;
    ParseError error;
    if (!EncodeInstruction(st, values, loc, st.length, e, error)) {
      if (final) unit.Error(st, error.col, error.message);
      if (st.length == 0) st.length = 2;
      return EmitLE(0, st.length);
    }
    if (st.length == 0) {
      // First pass: the shortest form that the values known so far allow.
      st.length = e.length;
      Changed(Seq(st), st.opCol);
    }
    if (!final) {
      if (e.length > st.length) needed[Seq(st)] = e.length;
      loc += st.length;
      return;
    }
    if (e.length != st.length) Changed(Seq(st), st.opCol);
    Emit(e.operand);
    Emit(e.opcode);
    EmitLE(e.imm, e.length - 2);
  }

  void List(const Statement& st, uint32_t start) {
    const std::string& text =
        unit.files[static_cast<size_t>(st.file)].lines[static_cast<size_t>(st.line - 1)];
    uint32_t at = start;
    bool first = true;
    char buf[64];
    do {
      std::snprintf(buf, sizeof buf, "%08X ", at);
      std::string line = buf;
      for (uint32_t i = 0; i < 8 && at < loc; ++i, ++at)
        if (at - enc::kBodyStart < body.size()) {
          std::snprintf(buf, sizeof buf, " %02X", body[at - enc::kBodyStart]);
          line += buf;
        }
      if (first) {
        line.resize(34, ' ');
        line += text;
      }
      listing += line + "\n";
      first = false;
    } while (at < loc);
  }

  // Marks the pass changed where a symbol differs from the pass before, or is new or gone.
  void CompareSymbols() {
    for (const auto& [name, sym] : current) {
      auto old = previous.find(name);
      if (old == previous.end() || old->second.value != sym.value) Changed(sym.seq, sym.col);
    }
    for (const auto& [name, sym] : previous)
      if (!current.count(name)) Changed(sym.seq, sym.col);
  }

  // Takes the longer forms that the last pass needed. The labels of that pass move by the
  // growth before them, so that the next pass reads forward references where they will be
  // (a guess that .org or .align may spoil; the pass then just fails to agree).
  bool Grow() {
    bool grew = false;
    uint32_t shift = 0;
    std::vector<uint32_t> before(unit.statements.size());
    for (size_t i = 0; i < unit.statements.size(); ++i) {
      before[i] = shift;
      Statement& st = unit.statements[i];
      if (needed[i] <= st.length) continue;
      shift += needed[i] - st.length;
      st.length = needed[i];
      grew = true;
    }
    for (auto& [name, sym] : previous)
      if (sym.kind == SymKind::Label) sym.value += before[sym.seq];
    return grew;
  }

  static bool IsInstruction(const Statement& st) {
    return !st.bad && !st.op.empty() && (st.op[0] != '.' || st.op == ".insn");
  }

  // The symbols in order of definition, and the line table.
  sym::Table Symbols() const {
    sym::Table t;
    for (const SourceFile& f : unit.files) t.files.push_back(f.path);
    std::vector<std::pair<size_t, const std::pair<const std::string, Symbol>*>> order;
    for (const auto& named : current) order.push_back({named.second.seq, &named});
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [seq, named] : order) {
      const Symbol& s = named->second;
      const sym::Kind kind = s.kind == SymKind::Label ? sym::Kind::Label
                             : s.kind == SymKind::Equ ? sym::Kind::Equ
                                                      : sym::Kind::Set;
      t.symbols.push_back({named->first, s.value, kind});
    }
    t.lines = lines;
    sym::Index(t);
    return t;
  }

  void Pass() {
    current.clear();
    needed.assign(unit.statements.size(), 0);
    changed = false;
    loc = enc::kBodyStart;
    body.clear();
    memory.reset();
    entry.reset();
    stack.reset();
    extensions.reset();
    entryAt.reset();
    firstChange.reset();
    tooLarge.reset();
    firstInstruction.reset();
    listing.clear();
    lines.clear();
    for (Statement& st : unit.statements) {
      const uint32_t start = loc;
      here = loc;
      if (!st.label.empty()) Define(st, st.label, loc, SymKind::Label, st.labelCol);
      if (!st.bad) {
        if (!st.op.empty() && st.op[0] == '.')
          Directive(st);
        else if (!st.op.empty())
          Instruction(st);
      }
      if (final && options.listing) List(st, start);
      if (final && IsInstruction(st) && loc > start)
        lines.push_back({start, loc - start, static_cast<uint32_t>(st.file),
                         static_cast<uint32_t>(st.line), static_cast<uint32_t>(st.opCol)});
      if (!tooLarge && loc - enc::kBodyStart > kMaxBody) tooLarge = Where{Seq(st), st.opCol};
    }
    CompareSymbols();
  }

  Result Run() {
    if (unit.fatal) {
      SortDiagnostics(unit);
      Result r;
      r.errors = static_cast<int>(unit.diags.size());
      r.diagnostics = FormatDiagnostics(unit);
      r.messages = Messages(unit);
      for (const SourceFile& f : unit.files) r.sources.push_back(f.path);
      return r;
    }
    // Forms only grow, so growth ends; the bound stops layouts that never agree (blocks sized by
    // labels behind them), which the last pass then reports.
    for (int pass = 0; pass < kMaxPasses; ++pass) {
      Pass();
      previous = current;
      if (!changed && !Grow()) break;
    }
    final = true;
    Pass();
    Result r;
    // Faults of the whole program point at the statement that causes them.
    if (changed && firstChange && unit.diags.empty())
      ErrorAt(*firstChange,
              "addresses do not settle: a forward reference in .org, .fill, .space or .align?");
    if (tooLarge && unit.diags.empty()) ErrorAt(*tooLarge, "image too large");
    enc::Header h;
    h.minMemory = static_cast<uint32_t>(memory.value_or(0));
    auto start = current.find("start");
    h.initialPc = static_cast<uint32_t>(entry                    ? *entry
                                        : start != current.end() ? start->second.value
                                                                 : firstInstruction.value_or(loc));
    h.initialSp = static_cast<uint32_t>(stack.value_or(0));
    const uint32_t size = std::max(static_cast<uint32_t>(body.size()), h.minMemory);
    const uint64_t limit = (uint64_t{size} + 43) & ~uint64_t{3};
    if (h.initialPc > limit && unit.diags.empty() && (entryAt || start != current.end())) {
      const Where at = entryAt ? *entryAt : Where{start->second.seq, start->second.col};
      ErrorAt(at, "initial PC beyond the memory limit; the image would not load");
    }
    SortDiagnostics(unit);
    r.errors = static_cast<int>(unit.diags.size());
    r.diagnostics = FormatDiagnostics(unit);
    r.messages = Messages(unit);
    for (const SourceFile& f : unit.files) r.sources.push_back(f.path);
    r.listing = std::move(listing);
    r.ok = unit.diags.empty();
    if (r.ok) {
      r.image = enc::BuildImage(h, body);
      if (extensions) enc::TagExtensions(r.image, *extensions);
      r.symbols = Symbols();
    }
    return r;
  }
};

Result Assemble(const std::string& path, const std::string* text, const Options& options) {
  Unit unit;
  LoadSource(unit, path, text, options);
  Assembler a(unit, options);
  return a.Run();
}

}  // namespace

Result AssembleFile(const std::string& path, const Options& options) {
  return Assemble(path, nullptr, options);
}

Result AssembleText(const std::string& text, const std::string& name, const Options& options) {
  return Assemble(name, &text, options);
}

}  // namespace zek::as
