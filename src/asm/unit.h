// What the assembler knows about one translation: the source files, their statements in order
// (includes expanded in place) and the diagnostics so far.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "asm/assembler.h"
#include "asm/syntax.h"

namespace zek::as {

struct SourceFile {
  std::string path;
  std::vector<std::string> lines;
};

struct Diagnostic {
  size_t seq;  // statement index, for reporting in source order
  int file, line, col;
  std::string message;
  int warning = -1;  // the Warning it is (as an index), or -1 for an error
};

// One expansion of a macro or a .rept: the statement that asked for it. Statements made by the
// expansion name it, so that a diagnostic can name every invocation around it.
struct Expansion {
  std::string what;  // "macro 'name'" or "'.rept'"
  size_t seq;        // the invoking statement
  int col;
};

struct Unit {
  std::vector<SourceFile> files;
  std::vector<Statement> statements;
  std::vector<Diagnostic> diags;
  std::vector<Expansion> expansions;
  std::vector<std::string> texts;  // the lines that expansions made, which no file holds
  bool fatal = false;              // the source could not be read whole: no passes

  void Error(const Statement& st, int col, std::string message) {
    diags.push_back(
        {static_cast<size_t>(&st - statements.data()), st.file, st.line, col, std::move(message)});
  }
  void Warn(const Statement& st, int col, Warning w, std::string message) {
    diags.push_back({static_cast<size_t>(&st - statements.data()), st.file, st.line, col,
                     std::move(message), static_cast<int>(w)});
  }
  // The text of a statement's line as it was assembled.
  const std::string& Text(const Statement& st) const {
    return st.text >= 0
               ? texts[static_cast<size_t>(st.text)]
               : files[static_cast<size_t>(st.file)].lines[static_cast<size_t>(st.line - 1)];
  }
};

// Reads `path` (or takes `text` for it when `text` is not null) and appends its statements,
// expanding .include lines. Errors go to unit.diags.
void LoadSource(Unit& unit, const std::string& path, const std::string* text,
                const Options& options);

// Puts the diagnostics in source order and drops repeats of one fault.
void SortDiagnostics(Unit& unit);

// Every diagnostic, each with its source line and a caret under the column, then the macro
// invocations around it.
std::string FormatDiagnostics(const Unit& unit);

// The sorted diagnostics as records (Result::messages).
std::vector<Message> Messages(const Unit& unit);

}  // namespace zek::as
