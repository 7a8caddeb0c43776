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
};

struct Unit {
  std::vector<SourceFile> files;
  std::vector<Statement> statements;
  std::vector<Diagnostic> diags;
  bool fatal = false;  // the source could not be read whole: no passes

  void Error(const Statement& st, int col, std::string message) {
    diags.push_back(
        {static_cast<size_t>(&st - statements.data()), st.file, st.line, col, std::move(message)});
  }
};

// Reads `path` (or takes `text` for it when `text` is not null) and appends its statements,
// expanding .include lines. Errors go to unit.diags.
void LoadSource(Unit& unit, const std::string& path, const std::string* text,
                const Options& options);

// Puts the diagnostics in source order and drops repeats of one fault.
void SortDiagnostics(Unit& unit);

// Every diagnostic, each with its source line and a caret under the column.
std::string FormatDiagnostics(const Unit& unit);

// The sorted diagnostics as records (Result::messages).
std::vector<Message> Messages(const Unit& unit);

}  // namespace zek::as
