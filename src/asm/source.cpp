// Source files: reading, splitting into statements, includes and the error report.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "asm/unit.h"

namespace zek::as {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxIncludeDepth = 64;

bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return true;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string Canonical(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(path), ec);
  return ec ? path : p.string();
}

struct Loader {
  Unit& unit;
  const Options& options;
  std::vector<std::string> stack;  // canonical paths of the files being read
  std::string scope;

  // Looks for an included name beside the including file, then in the include directories.
  // Only regular files count: a device or a FIFO would never end or never answer.
  std::string Resolve(const std::string& name, const std::string& from) const {
    fs::path p(name);
    if (p.is_absolute()) {
      std::error_code ec;
      return fs::is_regular_file(p, ec) ? name : std::string();
    }
    std::vector<fs::path> dirs{fs::path(from).parent_path()};
    for (const std::string& d : options.includeDirs) dirs.emplace_back(d);
    for (const fs::path& d : dirs) {
      fs::path candidate = d / p;
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec)) return candidate.string();
    }
    return {};
  }

  void Load(const std::string& path, std::vector<std::string> lines) {
    const int file = static_cast<int>(unit.files.size());
    unit.files.push_back({path, std::move(lines)});
    stack.push_back(Canonical(path));
    const size_t count = unit.files[static_cast<size_t>(file)].lines.size();
    std::vector<Token> toks;
    for (size_t i = 0; i < count; ++i) {
      Statement st;
      st.file = file;
      st.line = static_cast<int>(i) + 1;
      LexError lexError;
      std::vector<ParseError> errors;
      if (!LexLine(unit.files[static_cast<size_t>(file)].lines[i], toks, lexError)) {
        errors.push_back({lexError.col, lexError.message});
      } else {
        ParseStatement(toks, scope, st, errors);
      }
      st.bad = !errors.empty();
      unit.statements.push_back(std::move(st));
      Statement& added = unit.statements.back();
      for (ParseError& e : errors) unit.Error(added, e.col, std::move(e.message));
      if (!added.bad && added.op == ".include") Include(unit.statements.size() - 1, path);
    }
    stack.pop_back();
  }

  void Include(size_t index, const std::string& from) {
    Statement& st = unit.statements[index];
    if (st.operands.size() != 1 || st.operands[0].kind != OperandKind::String) {
      unit.Error(st, st.opCol, "'.include' takes a file name in quotes");
      return;
    }
    const std::string name = st.operands[0].text;
    const int col = st.operands[0].col;
    std::string path = Resolve(name, from);
    if (path.empty()) {
      unit.Error(st, col, "cannot find include file '" + name + "'");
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
    std::vector<std::string> lines;
    if (!ReadLines(path, lines)) {
      unit.Error(st, col, "cannot read include file '" + name + "'");
      return;
    }
    Load(path, std::move(lines));
  }
};

}  // namespace

void LoadSource(Unit& unit, const std::string& path, const std::string* text,
                const Options& options) {
  Loader loader{unit, options, {}, {}};
  std::vector<std::string> lines;
  if (text) {
    lines = SplitLines(*text);
  } else if (!ReadLines(path, lines)) {
    unit.diags.push_back({0, -1, 0, 0, "cannot read '" + path + "'"});
    return;
  }
  loader.Load(path, std::move(lines));
}

std::string FormatDiagnostics(const Unit& unit) {
  std::vector<Diagnostic> sorted = unit.diags;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Diagnostic& a, const Diagnostic& b) {
    return a.seq != b.seq ? a.seq < b.seq : a.col < b.col;
  });
  std::string out;
  for (const Diagnostic& d : sorted) {
    if (d.file < 0) {
      out += "error: " + d.message + "\n";
      continue;
    }
    const SourceFile& f = unit.files[static_cast<size_t>(d.file)];
    out += f.path + ":" + std::to_string(d.line) + ":" + std::to_string(d.col) +
           ": error: " + d.message + "\n";
    const std::string& text = f.lines[static_cast<size_t>(d.line - 1)];
    out += text + "\n";
    // Keep tabs so that the caret lines up under the column in any tab width.
    std::string caret;
    for (int i = 0; i + 1 < d.col && static_cast<size_t>(i) < text.size(); ++i)
      caret += text[static_cast<size_t>(i)] == '\t' ? '\t' : ' ';
    out += caret + "^\n";
  }
  return out;
}

}  // namespace zek::as
