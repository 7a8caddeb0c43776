// Source files: reading, splitting into statements, includes and the error report.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "asm/unit.h"

namespace zek::as {

namespace {

namespace fs = std::filesystem;

// Counts open files including the main one, so at most 63 includes can be nested below it.
constexpr size_t kMaxIncludeDepth = 64;
// Bounds on everything one translation reads, counting each inclusion of a file again, so that
// files that include each other several times cannot take minutes and gigabytes.
constexpr size_t kMaxSourceBytes = size_t{16} << 20;
constexpr size_t kMaxSourceLines = 1'000'000;
constexpr size_t kMaxInclusions = 10'000;

// Turns an errno value into the system's text for it.
std::string SystemReason(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// A newline ends a line and does not start another: "a\nb\n" gives two lines, and empty text gives
// none. A '\r' before the newline is dropped, so CRLF files read the same as LF files.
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

// Gives different spellings of one path the same form, so that the include loop check can compare
// strings. If the path cannot be resolved, it is used as written.
std::string Canonical(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(path), ec);
  return ec ? path : p.string();
}

// Reads the main file and, by recursion, what it includes. Load turns lines into statements and
// calls Include on an '.include', which calls Load again, so the statements of an included file
// directly follow the one that included it.
struct Loader {
  Loader(Unit& u, const Options& o) : unit(u), options(o) {}
  Unit& unit;
  const Options& options;
  static constexpr size_t kMain = ~size_t{0};
  // `stack` and `from` grow and shrink together in Load, one entry per open file.
  std::vector<std::string> stack;  // canonical paths of the files being read
  std::vector<size_t> from;        // the .include statements that opened them (kMain: none)
  // Handed to ParseStatement for each line and not reset by Load, so it carries over into an
  // included file and back out.
  std::string scope;
  // Totals over the whole translation; they are not reduced when a file ends.
  size_t inclusions = 0, bytes = 0, lines = 0;
  bool stopped = false;  // a bound was reached: nothing more is read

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
    // The first regular file wins. A directory of the same name does not end the search, it only
    // leaves its reason in case nothing better turns up.
    for (const fs::path& candidate : candidates) {
      std::error_code ec;
      const fs::file_status s = fs::status(candidate, ec);
      if (fs::is_regular_file(s)) return candidate.string();
      if (reason.empty() && fs::exists(s))
        reason = fs::is_directory(s) ? SystemReason(EISDIR) : "not a regular file";
    }
    return {};
  }

  // "main.zs:3 -> lib.zs:1 -> ...": where each file on the stack was included.
  std::string Chain(const Statement& last) const {
    std::string out;
    // `from` starts with kMain for the main file, which no statement included.
    for (size_t index : from) {
      if (index == kMain) continue;
      const Statement& st = unit.statements[index];
      out += unit.files[static_cast<size_t>(st.file)].path + ":" + std::to_string(st.line) + " -> ";
    }
    return out + unit.files[static_cast<size_t>(last.file)].path + ":" + std::to_string(last.line);
  }

  // Used for the overall bounds. Setting `stopped` ends the line loops of all the Load calls still
  // active, whereas a plain unit.Error lets reading go on with the next line.
  void Stop(const Statement& st, int col, const std::string& what) {
    unit.Error(st, col, what + " (include chain: " + Chain(st) + ")");
    unit.fatal = true;
    stopped = true;
  }

  void Load(const std::string& path, const std::string& text, size_t include) {
    // The file is kept as an index because nested Loads add to unit.files and may move its
    // elements; a reference held across the loop would dangle.
    const int file = static_cast<int>(unit.files.size());
    unit.files.push_back({path, SplitLines(text)});
    stack.push_back(Canonical(path));
    from.push_back(include);
    const size_t count = unit.files[static_cast<size_t>(file)].lines.size();
    std::vector<Token> toks;
    for (size_t i = 0; i < count && !stopped; ++i) {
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
      // Each line read yields one statement, also when it is empty or bad. It is stored before its
      // errors are reported, so they refer to the statement in its final place.
      unit.statements.push_back(std::move(st));
      const size_t index = unit.statements.size() - 1;
      for (ParseError& e : errors) unit.Error(unit.statements[index], e.col, std::move(e.message));
      // The line that passes the bound is already stored, so Stop has a statement to point at. An
      // '.include' on that line is not followed.
      if (++lines > kMaxSourceLines)
        Stop(unit.statements[index], 1,
             "more than " + std::to_string(kMaxSourceLines) + " source lines in all");
      else if (!unit.statements[index].bad && unit.statements[index].op == ".include")
        Include(index, path);
    }
    from.pop_back();
    stack.pop_back();
  }

  void Include(size_t index, const std::string& includer) {
    const Statement& st = unit.statements[index];  // valid until Load adds statements
    if (st.operands.size() != 1 || st.operands[0].kind != OperandKind::String) {
      unit.Error(st, st.opCol, "'.include' takes a file name in quotes");
      return;
    }
    // Name and column are copied out of the statement, as Load will make `st` invalid.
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
    // Only files still open are compared. Including the same file twice in a row is allowed; a.zs
    // including b.zs, which includes a.zs again, is not.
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
    // Tested before Load, so text over the bound is never split into lines. A file included three
    // times counts three times.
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
    // The size is tested after each block, so the text grows at most one 64 KiB buffer past the
    // bound before reading is given up.
    const size_t n = std::fread(buf, 1, sizeof buf, in);
    text.append(buf, n);
    if (text.size() > kMaxSourceBytes) {
      reason = "larger than 16 MiB";
      return false;
    }
    // A short read means either end of file or an error; ferror below tells them apart.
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
  // Some systems let fopen open a directory and fail only on reading, so this case is caught
  // first. A failed status check counts as no directory and leaves the reason to fopen.
  if (fs::is_directory(path, ec)) {
    reason = SystemReason(EISDIR);
    return false;
  }
  // Standard C does not require fopen to set errno. Clearing it keeps an old value from being
  // reported, and ENOENT stands in when it is still 0.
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

// With `text` given, nothing is read from disk for the main file, and `path` serves for messages
// and for finding includes beside it.
void LoadSource(Unit& unit, const std::string& path, const std::string* text,
                const Options& options) {
  Loader loader(unit, options);
  std::string read;
  if (!text) {
    std::string reason;
    if (!ReadSourceFile(path, read, reason)) {
      // File -1 marks a diagnostic without a place in the source; FormatDiagnostics prints it
      // without location or source line.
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
  // Source order, then column. The stable sort keeps diagnostics at the same place in the order
  // they were reported.
  std::stable_sort(d.begin(), d.end(), [](const Diagnostic& a, const Diagnostic& b) {
    return a.seq != b.seq ? a.seq < b.seq : a.col < b.col;
  });
  // One fault met twice (an operand evaluated by two checks) is reported once.
  d.erase(std::unique(d.begin(), d.end(),
                      [](const Diagnostic& a, const Diagnostic& b) {
                        // std::unique removes only neighbours, so this relies on the sort above.
                        return a.seq == b.seq && a.file == b.file && a.col == b.col &&
                               a.message == b.message;
                      }),
          d.end());
}

std::string FormatDiagnostics(const Unit& unit) {
  std::string out;
  for (const Diagnostic& d : unit.diags) {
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
    // Column 5 gets four characters of padding. A column one past the end, as Tok::End has, puts
    // the caret right behind the text.
    for (int i = 0; i + 1 < d.col && static_cast<size_t>(i) < text.size(); ++i)
      caret += text[static_cast<size_t>(i)] == '\t' ? '\t' : ' ';
    out += caret + "^\n";
  }
  return out;
}

// The same diagnostics as data: without the source line, and with an empty path and zeros where
// there is no file.
std::vector<Message> Messages(const Unit& unit) {
  std::vector<Message> out;
  for (const Diagnostic& d : unit.diags) {
    if (d.file < 0) {
      out.push_back({"", 0, 0, d.message});
      continue;
    }
    out.push_back({unit.files[static_cast<size_t>(d.file)].path, d.line, d.col, d.message});
  }
  return out;
}

}  // namespace zek::as
