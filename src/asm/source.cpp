// Source files: reading, splitting into statements, includes and the error report.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "asm/instructions.h"
#include "asm/pseudo.h"
#include "asm/suggest.h"
#include "asm/unit.h"

namespace zek::as {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxIncludeDepth = 64;
// Bounds on everything one translation reads, counting each inclusion of a file again, so that
// files that include each other several times cannot take minutes and gigabytes.
constexpr size_t kMaxSourceBytes = size_t{16} << 20;
constexpr size_t kMaxSourceLines = 1'000'000;
// Of those, the lines that macros and .rept make: a few lines of source can ask for any number,
// and each costs memory and time in every layout pass.
constexpr size_t kMaxExpandedLines = 250'000;
constexpr size_t kMaxInclusions = 10'000;

std::string SystemReason(int error) {
  return std::error_code(error, std::generic_category()).message();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

std::string Canonical(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(path), ec);
  return ec ? path : p.string();
}

constexpr size_t kMaxExpansionDepth = 64;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsPunct(const Token& t, const char* p) {
  return t.kind == Tok::Punct && t.text == p;
}

bool IsNameStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}
bool IsName(const std::string& s) {
  return !s.empty() && IsNameStart(s[0]) && std::all_of(s.begin(), s.end(), IsNameChar);
}

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// The first word of a line after any label, lower case: ".endm" in "done: .endm". Lines of a
// macro body are only looked at this way until they are expanded.
std::string FirstWord(const std::string& text) {
  auto word = [&](size_t& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    const size_t from = at;
    while (at < text.size() && (IsNameChar(text[at]) || text[at] == '.' || text[at] == '$')) ++at;
    return text.substr(from, at - from);
  };
  size_t at = 0;
  std::string w = word(at);
  if (at < text.size() && text[at] == ':' && !w.empty()) {
    ++at;
    w = word(at);
  }
  return Lower(w);
}

// Splits the operands of a macro line at the commas outside quotes and brackets, up to a ';'
// comment: "a, [r1+4], \"x,y\"" gives three.
std::vector<std::string> SplitArguments(const std::string& text, size_t from) {
  std::vector<std::string> out;
  std::string current;
  int depth = 0;
  char quote = 0;
  bool any = false;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      current += c;
      if (c == '\\' && i + 1 < text.size())
        current += text[++i];
      else if (c == quote)
        quote = 0;
      continue;
    }
    if (c == ';') break;
    if (c == '"' || c == '\'') quote = c;
    if (c == '[' || c == '(') ++depth;
    if ((c == ']' || c == ')') && depth > 0) --depth;
    if (c == ',' && depth == 0) {
      out.push_back(Trim(current));
      current.clear();
      any = true;
      continue;
    }
    current += c;
  }
  current = Trim(current);
  if (any || !current.empty()) out.push_back(current);
  return out;
}

// A line of a macro or .rept body: where it stands and its text as it was read.
struct BodyLine {
  int file, line, text;
};

struct Macro {
  std::vector<std::string> params, defaults;
  std::vector<BodyLine> body;
  int line = 0;  // where it was defined
  int file = 0;
};

// A .macro or .rept whose body is being read.
struct Collect {
  bool macro = true;
  std::string name;  // the macro
  Macro def;
  int64_t count = 0;  // the repetitions
  size_t seq = 0;     // the opening statement
  int col = 1;
  int depth = 1;  // nested bodies of the same kind
};

// One .if ... .endif: whether the current branch is assembled, whether one was, whether the
// lines around it are.
struct Cond {
  bool active, taken, outer, sawElse;
  size_t seq;
};

// What one file or one expansion reads: a body it collects and the conditions it opened, which
// must end inside it.
struct Frame {
  std::optional<Collect> collect;
  size_t conds = 0;
};

struct Loader {
  Loader(Unit& u, const Options& o) : unit(u), options(o) {}
  Unit& unit;
  const Options& options;
  static constexpr size_t kMain = ~size_t{0};
  std::vector<std::string> stack;  // canonical paths of the files being read
  std::vector<size_t> from;        // the .include statements that opened them (kMain: none)
  std::string scope;
  size_t inclusions = 0, bytes = 0, lines = 0, expandedLines = 0;
  bool stopped = false;  // a bound was reached: nothing more is read
  std::map<std::string, Macro> macros;
  std::map<std::string, int64_t> constants;  // .equ and .set with values known as they are read
  std::set<std::string> defined;             // every symbol defined so far, for .ifdef
  std::vector<Cond> conds;
  size_t depth = 0;     // expansions inside each other
  uint64_t serial = 0;  // expansions so far, for \@

  // Looks for an included name beside the including file, then in the include directories.
  // Only regular files count: a device or a FIFO would never end or never answer. When the name
  // exists but is no regular file, `reason` says why it was passed over.
  std::string Resolve(const std::string& name, const std::string& includer,
                      std::string& reason) const {
    fs::path p(name);
    std::vector<fs::path> candidates;
    if (p.is_absolute()) {
      candidates.push_back(p);
    } else {
      candidates.push_back(fs::path(includer).parent_path() / p);
      for (const std::string& d : options.includeDirs) candidates.push_back(fs::path(d) / p);
    }
    for (const fs::path& candidate : candidates) {
      std::error_code ec;
      const fs::file_status s = fs::status(candidate, ec);
      if (fs::is_regular_file(s)) return candidate.string();
      if (reason.empty() && ec == std::errc::too_many_symbolic_link_levels)
        reason = "'" + candidate.string() + "' is a loop of symbolic links";
      if (reason.empty() && fs::exists(s))
        reason = fs::is_directory(s) ? SystemReason(EISDIR) : "not a regular file";
    }
    return {};
  }

  // "main.zs:3 -> lib.zs:1 -> ...": where each file on the stack was included.
  std::string Chain(const Statement& last) const {
    std::string out;
    for (size_t index : from) {
      if (index == kMain) continue;
      const Statement& st = unit.statements[index];
      out += unit.files[static_cast<size_t>(st.file)].path + ":" + std::to_string(st.line) + " -> ";
    }
    return out + unit.files[static_cast<size_t>(last.file)].path + ":" + std::to_string(last.line);
  }

  void Stop(const Statement& st, int col, const std::string& what) {
    unit.Error(st, col, what + " (include chain: " + Chain(st) + ")");
    unit.fatal = true;
    stopped = true;
  }

  void Error(size_t seq, int col, std::string message) {
    unit.Error(unit.statements[seq], col, std::move(message));
  }

  bool Active() const { return conds.empty() || conds.back().active; }

  // For "unknown mnemonic 'NAME' ...": the include file that defines NAME as a macro, if one
  // does.
  std::optional<IncludeNames> includeNames;
  std::string MacroHint(const std::string& message) {
    const std::string prefix = "unknown mnemonic '";
    if (message.rfind(prefix, 0) != 0) return "";
    const size_t end = message.find('\'', prefix.size());
    if (!includeNames) includeNames = IncludeDefinitions(options.includeDirs);
    auto it = includeNames->macros.find(message.substr(prefix.size(), end - prefix.size()));
    if (it == includeNames->macros.end()) return "";
    return " (" + it->second + " defines it as a macro: .include \"" + it->second + "\")";
  }

  // Counts a line against the bounds; false (and the reading stopped) past one.
  bool Count(const Statement& st, int col, bool expanded) {
    if (++lines > kMaxSourceLines) {
      Stop(st, col, "more than " + std::to_string(kMaxSourceLines) + " source lines in all");
      return false;
    }
    if (expanded && ++expandedLines > kMaxExpandedLines) {
      Stop(st, col,
           "macros and .rept made more than " + std::to_string(kMaxExpandedLines) + " lines");
      return false;
    }
    return true;
  }

  // Appends a statement, counting it against the bounds on lines.
  size_t Push(Statement&& st) {
    unit.statements.push_back(std::move(st));
    const size_t index = unit.statements.size() - 1;
    Count(unit.statements[index], 1, unit.statements[index].expansion >= 0);
    return index;
  }

  // The label at the start of the tokens, if any, parsed into `st` (and made the scope).
  size_t Label(const std::vector<Token>& toks, Statement& st, std::vector<ParseError>& errors) {
    if (toks.size() < 3 || toks[0].kind != Tok::Ident || !IsPunct(toks[1], ":")) return 0;
    std::vector<Token> head(toks.begin(), toks.begin() + 2);
    head.emplace_back();
    ParseStatement(head, scope, st, errors);
    return 2;
  }

  // Records what a statement defines, for .ifdef and for the values of conditions.
  void Note(const Statement& st) {
    if (!st.label.empty()) defined.insert(st.label);
    if ((st.op != ".equ" && st.op != ".set") || st.operands.size() != 2) return;
    const Operand& name = st.operands[0];
    if (name.kind != OperandKind::Expr || name.expr.nodes.size() != 1 ||
        name.expr.nodes[0].op != ExprOp::Sym)
      return;
    const std::string& n = name.expr.nodes[0].name;
    defined.insert(n);
    int64_t v = 0;
    if (st.operands[1].kind == OperandKind::Expr && Constant(st.operands[1].expr, v))
      constants[n] = v;
    else
      constants.erase(n);
  }

  // The value of an expression made of constants defined above it; false when it has none.
  bool Constant(const Expr& e, int64_t& v) const {
    for (const ExprNode& n : e.nodes)
      if (n.op == ExprOp::Here || (n.op == ExprOp::Sym && !constants.count(n.name))) return false;
    EvalContext ctx{[this](const std::string& n, int64_t& out) {
                      auto it = constants.find(n);
                      if (it == constants.end()) return false;
                      out = it->second;
                      return true;
                    },
                    0, false};
    std::vector<ExprError> errors;
    const Value x = Eval(e, ctx, errors);
    v = x.v;
    return x.known && errors.empty();
  }

  // The value of the expression at toks[pos] that a condition or a count needs as the source is
  // read; errors go to the statement.
  bool ConstantAt(const std::vector<Token>& toks, size_t pos, size_t seq, const std::string& what,
                  int64_t& v) {
    Expr e;
    ExprError error;
    const auto qualify = [this](const std::string& n) {
      return !n.empty() && n[0] == '.' ? scope + n : n;
    };
    if (toks[pos].kind == Tok::End) {
      Error(seq, toks[pos].col, "'" + what + "' needs a value");
      return false;
    }
    if (!ParseExpr(toks, pos, e, error, qualify)) {
      Error(seq, error.col, error.message);
      return false;
    }
    if (toks[pos].kind != Tok::End) {
      Error(seq, toks[pos].col, "expected end of line, found '" + toks[pos].text + "'");
      return false;
    }
    for (const ExprNode& n : e.nodes) {
      if (n.op == ExprOp::Here || (n.op == ExprOp::Sym && !constants.count(n.name))) {
        Error(seq, n.col,
              "'" + what + "' needs constants (.equ, .set) defined above it" +
                  (n.op == ExprOp::Here ? "; '$' is no constant" : "; '" + n.name + "' is none"));
        return false;
      }
    }
    EvalContext ctx{[this](const std::string& n, int64_t& out) {
                      out = constants.at(n);
                      return true;
                    },
                    0, true};
    std::vector<ExprError> errors;
    const Value x = Eval(e, ctx, errors);
    for (ExprError& err : errors) Error(seq, err.col, std::move(err.message));
    v = x.v;
    return x.known && errors.empty();
  }

  static Statement Base(int file, int line, int text, int expansion) {
    Statement st;
    st.file = file;
    st.line = line;
    st.text = text;
    st.expansion = expansion;
    return st;
  }

  // A line of a file or an expansion.
  void Line(Frame& frame, int file, int lineNo, int textIndex, int expansion) {
    // Copied: expansions add lines to the unit as this one is handled.
    const std::string text =
        textIndex >= 0
            ? unit.texts[static_cast<size_t>(textIndex)]
            : unit.files[static_cast<size_t>(file)].lines[static_cast<size_t>(lineNo - 1)];
    const std::string word = FirstWord(text);
    Statement st = Base(file, lineNo, textIndex, expansion);
    if (frame.collect) return CollectLine(frame, std::move(st), word, textIndex);
    if (word == ".if" || word == ".ifdef" || word == ".ifndef" || word == ".elseif" ||
        word == ".else" || word == ".endif")
      return Conditional(frame, std::move(st), word, text);
    if (!Active()) {
      Push(std::move(st));
      return;
    }
    std::vector<Token> toks;
    LexError lexError;
    std::vector<ParseError> errors;
    if (!LexLine(text, toks, lexError)) {
      errors.push_back({lexError.col, lexError.message});
      // The label before the fault still stands, so that its uses give no errors of their own.
      std::vector<Token> head;
      LexError ignored;
      if (LexLine(std::string_view(text).substr(0, static_cast<size_t>(lexError.col - 1)), head,
                  ignored))
        Label(head, st, errors);
      st.bad = true;
      const size_t index = Push(std::move(st));
      for (ParseError& e : errors) Error(index, e.col, std::move(e.message));
      return;
    }
    const size_t k = Label(toks, st, errors);
    const Token& t = toks[k];
    const std::string w = t.kind == Tok::Ident ? Lower(t.text) : "";
    if (w == ".macro" || w == ".rept" || w == ".endm" || w == ".endr") {
      st.op = w;
      st.opCol = t.col;
      const size_t index = Push(std::move(st));
      for (ParseError& e : errors) Error(index, e.col, std::move(e.message));
      Note(unit.statements[index]);
      if (w == ".macro") return StartMacro(frame, toks, k, text, index);
      if (w == ".rept") return StartRept(frame, toks, k, index);
      Error(index, t.col, "'" + w + "' without '" + (w == ".endm" ? ".macro" : ".rept") + "'");
      return;
    }
    auto macro = macros.find(w);
    if (macro != macros.end()) {
      st.opCol = t.col;
      const size_t index = Push(std::move(st));
      for (ParseError& e : errors) Error(index, e.col, std::move(e.message));
      Note(unit.statements[index]);
      if (stopped) return;
      const Macro copy = macro->second;  // a redefinition inside must not change this one
      return Invoke(w, copy, text, toks[k + 1], index, t.col);
    }
    errors.clear();
    st = Base(file, lineNo, textIndex, expansion);
    ParseStatement(toks, scope, st, errors);
    for (ParseError& e : errors) e.message += MacroHint(e.message);
    if (errors.empty() && !st.op.empty() && st.op[0] != '.') {
      ParseError error;
      if (!RewritePseudo(st, error)) errors.push_back(error);
    }
    st.bad = !errors.empty();
    const size_t index = Push(std::move(st));
    for (ParseError& e : errors) Error(index, e.col, std::move(e.message));
    if (stopped) return;
    const Statement& done = unit.statements[index];
    Note(done);
    if (!done.bad && done.op == ".include")
      Include(index, unit.files[static_cast<size_t>(file)].path);
  }

  void StartMacro(Frame& frame, const std::vector<Token>& toks, size_t k, const std::string& text,
                  size_t seq) {
    const Token& name = toks[k + 1];
    Collect c;
    c.seq = seq;
    c.col = name.col;
    if (name.kind != Tok::Ident || !IsName(name.text)) {
      Error(seq, name.col, "'.macro' needs a name");
      frame.collect = std::move(c);  // the body is still read to its .endm
      return;
    }
    c.name = Lower(name.text);
    const Statement& st = unit.statements[seq];
    c.def.file = st.file;
    c.def.line = st.line;
    for (const std::string& p :
         SplitArguments(text, static_cast<size_t>(name.col - 1) + name.text.size())) {
      const size_t eq = p.find('=');
      const std::string param = Trim(p.substr(0, eq));
      if (!IsName(param)) {
        Error(seq, name.col, "bad macro parameter '" + p + "'");
        c.name.clear();
        break;
      }
      if (std::find(c.def.params.begin(), c.def.params.end(), param) != c.def.params.end()) {
        Error(seq, name.col, "macro parameter '" + param + "' given twice");
        c.name.clear();
        break;
      }
      c.def.params.push_back(param);
      c.def.defaults.push_back(eq == std::string::npos ? "" : Trim(p.substr(eq + 1)));
    }
    char bank;
    unsigned reg;
    if (c.name.empty()) {
    } else if (IsMnemonic(c.name) || ParseRegister(c.name, bank, reg) != 0) {
      Error(seq, name.col,
            "a macro cannot be named '" + c.name + "': that is an instruction or register");
      c.name.clear();
    } else if (auto old = macros.find(c.name); old != macros.end()) {
      Error(seq, name.col,
            "macro '" + c.name + "' already defined (on line " + std::to_string(old->second.line) +
                ")");
      c.name.clear();
    }
    // A body is read to its .endm even when the definition is refused.
    frame.collect = std::move(c);
  }

  void StartRept(Frame& frame, const std::vector<Token>& toks, size_t k, size_t seq) {
    Collect c;
    c.macro = false;
    c.seq = seq;
    c.col = toks[k].col;
    int64_t n = 0;
    if (ConstantAt(toks, k + 1, seq, ".rept", n)) {
      if (n < 0 || n > static_cast<int64_t>(kMaxExpandedLines)) {
        Error(seq, toks[k + 1].col,
              "'.rept' count out of range 0.." + std::to_string(kMaxExpandedLines));
        n = 0;
      }
      c.count = n;
    }
    frame.collect = std::move(c);
  }

  void CollectLine(Frame& frame, Statement&& st, const std::string& word, int textIndex) {
    Collect& c = *frame.collect;
    const char* open = c.macro ? ".macro" : ".rept";
    const char* close = c.macro ? ".endm" : ".endr";
    if (word == open) ++c.depth;
    if (word == close && --c.depth == 0) {
      st.op = close;
      Push(std::move(st));
      Collect done = std::move(c);
      frame.collect.reset();
      if (done.macro) {
        if (!done.name.empty()) macros[done.name] = std::move(done.def);
        return;
      }
      return Repeat(done);
    }
    c.def.body.push_back({st.file, st.line, textIndex});
    Push(std::move(st));
  }

  // Ends what a file or an expansion left open.
  void Close(Frame& frame) {
    if (frame.collect && !stopped)
      Error(frame.collect->seq, frame.collect->col,
            std::string("'") + (frame.collect->macro ? ".macro" : ".rept") + "' without '" +
                (frame.collect->macro ? ".endm" : ".endr") + "'");
    while (conds.size() > frame.conds) {
      if (!stopped)
        Error(conds.back().seq, unit.statements[conds.back().seq].opCol, "'.if' without '.endif'");
      conds.pop_back();
    }
  }

  void Conditional(Frame& frame, Statement&& st, const std::string& word, const std::string& text) {
    const bool open = word == ".if" || word == ".ifdef" || word == ".ifndef";
    const bool inside = conds.size() > frame.conds;
    Cond* c = inside ? &conds.back() : nullptr;
    // Only lines that are read are parsed; the others need only their first word.
    const bool evaluate = open ? Active() : (c && c->outer && !c->taken && word == ".elseif");
    const bool labelled = open ? Active() : (!c || c->outer);
    std::vector<Token> toks;
    LexError lexError;
    std::vector<ParseError> errors;
    size_t k = 0;
    const bool lexed = (evaluate || labelled) && LexLine(text, toks, lexError);
    if (lexed) k = Label(toks, st, errors);
    st.op = word;
    st.opCol = lexed ? toks[k].col : 1;
    const size_t seq = Push(std::move(st));
    if ((evaluate || labelled) && !lexed) Error(seq, lexError.col, lexError.message);
    for (ParseError& e : errors) Error(seq, e.col, std::move(e.message));
    if (lexed) Note(unit.statements[seq]);
    const int col = unit.statements[seq].opCol;
    bool value = false;
    if (evaluate && lexed) {
      if (word == ".ifdef" || word == ".ifndef") {
        const Token& name = toks[k + 1];
        if (name.kind != Tok::Ident || toks[k + 2].kind != Tok::End) {
          Error(seq, name.col, "'" + word + "' takes one name");
        } else {
          const std::string n = name.text[0] == '.' ? scope + name.text : name.text;
          value = defined.count(n) > 0;
          if (word == ".ifndef") value = !value;
        }
      } else {
        int64_t v = 0;
        value = ConstantAt(toks, k + 1, seq, word, v) && v != 0;
      }
    }
    if (open) {
      const bool outer = Active();
      conds.push_back({outer && value, outer && value, outer, false, seq});
      return;
    }
    if (!inside) return Error(seq, col, "'" + word + "' without '.if'");
    if (word == ".endif") {
      conds.pop_back();
      return;
    }
    if (c->sawElse) return Error(seq, col, "'" + word + "' after '.else'");
    if (word == ".else") {
      c->sawElse = true;
      value = true;
    }
    c->active = c->outer && !c->taken && value;
    c->taken = c->taken || c->active;
  }

  // "\name" becomes the argument, "\@" the number of this expansion, "\()" nothing; any other
  // backslash stays as written.
  static std::string Substitute(const std::string& text, const Macro& m,
                                const std::vector<std::string>& values, const std::string& unique) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\\' || i + 1 == text.size()) {
        out += text[i];
        continue;
      }
      if (text[i + 1] == '@') {
        out += unique;
        ++i;
        continue;
      }
      if (text.compare(i + 1, 2, "()") == 0) {
        i += 2;
        continue;
      }
      size_t end = i + 1;
      while (end < text.size() && IsNameChar(text[end])) ++end;
      const std::string name = text.substr(i + 1, end - i - 1);
      auto it = std::find(m.params.begin(), m.params.end(), name);
      if (it == m.params.end()) {
        out += text[i];
        continue;
      }
      out += values[static_cast<size_t>(it - m.params.begin())];
      i = end - 1;
    }
    return out;
  }

  // A macro that invokes itself without end would otherwise expand until a bound on lines, with
  // an error at every leaf: the first expansion too deep ends the reading.
  bool Deeper(size_t seq, int col) {
    if (depth < kMaxExpansionDepth) return true;
    Error(seq, col,
          "expansions nested too deeply (more than " + std::to_string(kMaxExpansionDepth) + ")");
    unit.fatal = true;
    stopped = true;
    return false;
  }

  void Invoke(const std::string& name, const Macro& m, const std::string& text, const Token& next,
              size_t seq, int col) {
    std::vector<std::string> values = m.defaults;
    std::vector<bool> given(m.params.size(), false);
    const std::vector<std::string> args =
        next.kind == Tok::End ? std::vector<std::string>{}
                              : SplitArguments(text, static_cast<size_t>(next.col - 1));
    size_t position = 0;
    for (const std::string& a : args) {
      const size_t eq = a.find('=');
      const std::string key = eq == std::string::npos ? "" : Trim(a.substr(0, eq));
      if (IsName(key) && a.compare(eq, 2, "==") != 0) {
        auto it = std::find(m.params.begin(), m.params.end(), key);
        if (it == m.params.end())
          return Error(seq, col, "macro '" + name + "' has no parameter '" + key + "'");
        const size_t i = static_cast<size_t>(it - m.params.begin());
        values[i] = Trim(a.substr(eq + 1));
        given[i] = true;
        continue;
      }
      while (position < given.size() && given[position]) ++position;
      if (position >= m.params.size())
        return Error(seq, col,
                     "macro '" + name + "' takes " + std::to_string(m.params.size()) +
                         (m.params.size() == 1 ? " argument" : " arguments"));
      if (!a.empty()) values[position] = a;
      given[position++] = true;
    }
    if (!Deeper(seq, col)) return;
    const int expansion = static_cast<int>(unit.expansions.size());
    unit.expansions.push_back({"macro '" + name + "'", seq, col});
    const std::string unique = std::to_string(serial++);
    Frame frame{{}, conds.size()};
    ++depth;
    for (const BodyLine& b : m.body) {
      if (stopped) break;
      const std::string& raw =
          b.text >= 0
              ? unit.texts[static_cast<size_t>(b.text)]
              : unit.files[static_cast<size_t>(b.file)].lines[static_cast<size_t>(b.line - 1)];
      std::string line = Substitute(raw, m, values, unique);
      bytes += line.size();
      if (bytes > kMaxSourceBytes) {
        Stop(unit.statements[seq], col,
             "more than 16 MiB of source text in all, expansions included");
        break;
      }
      unit.texts.push_back(std::move(line));
      Line(frame, b.file, b.line, static_cast<int>(unit.texts.size() - 1), expansion);
    }
    --depth;
    Close(frame);
  }

  void Repeat(const Collect& c) {
    if (c.count == 0 || !Deeper(c.seq, c.col)) return;
    const int expansion = static_cast<int>(unit.expansions.size());
    unit.expansions.push_back({"'.rept'", c.seq, c.col});
    ++depth;
    for (int64_t i = 0; i < c.count && !stopped; ++i) {
      Frame frame{{}, conds.size()};
      // Even an empty body costs a line, so that a huge count ends at the bound.
      if (c.def.body.empty()) Count(unit.statements[c.seq], c.col, true);
      for (const BodyLine& b : c.def.body) {
        if (stopped) break;
        Line(frame, b.file, b.line, b.text, expansion);
      }
      Close(frame);
    }
    --depth;
  }

  void Load(const std::string& path, const std::string& text, size_t include) {
    const int file = static_cast<int>(unit.files.size());
    unit.files.push_back({path, SplitLines(text)});
    stack.push_back(Canonical(path));
    from.push_back(include);
    const size_t count = unit.files[static_cast<size_t>(file)].lines.size();
    Frame frame{{}, conds.size()};
    for (size_t i = 0; i < count && !stopped; ++i)
      Line(frame, file, static_cast<int>(i) + 1, -1, -1);
    Close(frame);
    from.pop_back();
    stack.pop_back();
  }

  void Include(size_t index, const std::string& includer) {
    const Statement& st = unit.statements[index];  // valid until Load adds statements
    if (st.operands.size() != 1 || st.operands[0].kind != OperandKind::String) {
      unit.Error(st, st.opCol, "'.include' takes a file name in quotes");
      return;
    }
    const std::string name = st.operands[0].text;
    const int col = st.operands[0].col;
    std::string reason;
    const std::string path = Resolve(name, includer, reason);
    if (path.empty()) {
      unit.Error(st, col,
                 reason.empty() ? "cannot find include file '" + name + "'"
                                : "cannot read include file '" + name + "': " + reason);
      return;
    }
    const std::string canonical = Canonical(path);
    if (std::find(stack.begin(), stack.end(), canonical) != stack.end()) {
      unit.Error(st, col, "include loop: '" + name + "' is already being included");
      return;
    }
    if (stack.size() >= kMaxIncludeDepth) {
      unit.Error(st, col, "includes nested too deeply");
      return;
    }
    if (++inclusions > kMaxInclusions)
      return Stop(st, col, "more than " + std::to_string(kMaxInclusions) + " inclusions");
    std::string text;
    if (!ReadSourceFile(path, text, reason)) {
      unit.Error(st, col, "cannot read include file '" + name + "': " + reason);
      return;
    }
    bytes += text.size();
    if (bytes > kMaxSourceBytes) return Stop(st, col, "more than 16 MiB of source text in all");
    // Statements move as the vector grows: the include is named by its index.
    Load(path, text, index);
  }
};

}  // namespace

bool ReadSource(std::FILE* in, std::string& text, std::string& reason) {
  text.clear();
  char buf[65536];
  for (;;) {
    const size_t n = std::fread(buf, 1, sizeof buf, in);
    text.append(buf, n);
    if (text.size() > kMaxSourceBytes) {
      reason = "larger than 16 MiB";
      return false;
    }
    if (n < sizeof buf) break;
  }
  if (std::ferror(in)) {
    reason = SystemReason(errno);
    return false;
  }
  return true;
}

bool ReadSourceFile(const std::string& path, std::string& text, std::string& reason) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    reason = SystemReason(EISDIR);
    return false;
  }
  errno = 0;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) {
    reason = SystemReason(errno ? errno : ENOENT);
    return false;
  }
  const bool ok = ReadSource(in, text, reason);
  std::fclose(in);
  return ok;
}

void LoadSource(Unit& unit, const std::string& path, const std::string* text,
                const Options& options) {
  Loader loader(unit, options);
  std::string read;
  if (!text) {
    std::string reason;
    if (!ReadSourceFile(path, read, reason)) {
      unit.diags.push_back({0, -1, 0, 0, "cannot read '" + path + "': " + reason});
      unit.fatal = true;
      return;
    }
    text = &read;
  }
  loader.bytes = text->size();
  loader.Load(path, *text, Loader::kMain);
}

void SortDiagnostics(Unit& unit) {
  std::vector<Diagnostic>& d = unit.diags;
  std::stable_sort(d.begin(), d.end(), [](const Diagnostic& a, const Diagnostic& b) {
    return a.seq != b.seq ? a.seq < b.seq : a.col < b.col;
  });
  // One fault met twice (an operand evaluated by two checks) is reported once.
  d.erase(std::unique(d.begin(), d.end(),
                      [](const Diagnostic& a, const Diagnostic& b) {
                        return a.seq == b.seq && a.file == b.file && a.col == b.col &&
                               a.message == b.message;
                      }),
          d.end());
}

namespace {

// "file:line:col: KIND: message", the line and a caret under the column.
std::string Place(const Unit& unit, const Statement& st, int col, const std::string& kind,
                  const std::string& message) {
  const SourceFile& f = unit.files[static_cast<size_t>(st.file)];
  std::string out = f.path + ":" + std::to_string(st.line) + ":" + std::to_string(col) + ": " +
                    kind + ": " + message + "\n";
  const std::string& text = unit.Text(st);
  out += text + "\n";
  // Keep tabs so that the caret lines up under the column in any tab width.
  std::string caret;
  for (int i = 0; i + 1 < col && static_cast<size_t>(i) < text.size(); ++i)
    caret += text[static_cast<size_t>(i)] == '\t' ? '\t' : ' ';
  return out + caret + "^\n";
}

}  // namespace

std::string FormatDiagnostics(const Unit& unit) {
  std::string out;
  for (const Diagnostic& d : unit.diags) {
    const bool warning = d.warning >= 0;
    if (d.file < 0) {
      out += std::string(warning ? "warning: " : "error: ") + d.message + "\n";
      continue;
    }
    const Statement& st = unit.statements[d.seq];
    std::string message = d.message;
    if (warning)
      message += " [-W" + std::string(kWarningNames[static_cast<size_t>(d.warning)]) + "]";
    out += Place(unit, st, d.col, warning ? "warning" : "error", message);
    for (int e = st.expansion; e >= 0;) {
      const Expansion& x = unit.expansions[static_cast<size_t>(e)];
      const Statement& at = unit.statements[x.seq];
      out += Place(unit, at, x.col, "note", "in expansion of " + x.what);
      e = at.expansion;
    }
  }
  return out;
}

std::vector<Message> Messages(const Unit& unit) {
  std::vector<Message> out;
  for (const Diagnostic& d : unit.diags) {
    if (d.file < 0) {
      out.push_back({"", 0, 0, d.message, d.warning >= 0});
      continue;
    }
    out.push_back(
        {unit.files[static_cast<size_t>(d.file)].path, d.line, d.col, d.message, d.warning >= 0});
  }
  return out;
}

}  // namespace zek::as
