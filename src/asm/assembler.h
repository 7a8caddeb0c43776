// The assembler: source text in, image out. Two or more passes settle every address (forms only
// grow from pass to pass); the last pass emits bytes and reports every error it meets.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "symbols/symbols.h"

namespace zek::as {

// What the assembler warns about; each can be turned off.
enum class Warning : uint8_t {
  Stack,         // a push (call, push, trap with a trap table) with an initial stack pointer of 0
  ShiftCount,    // a shift or rotate count of 32 or more
  BranchToData,  // a jump or call to a label on data
};
inline constexpr size_t kWarningCount = 3;

// The names of the warnings on the command line (-Wname, -Wno-name), in Warning order.
inline constexpr std::array<std::string_view, kWarningCount> kWarningNames = {
    "stack", "shift-count", "branch-to-data"};

struct Options {
  std::vector<std::string> includeDirs;  // searched after the including file's own directory
  bool listing = false;                  // fill Result::listing
  std::array<bool, kWarningCount> warnings = {true, true, true};
  bool warningsAsErrors = false;
};

// Applies one -W argument: "NAME", "no-NAME", "error" or "no-error". False for anything else.
bool SetWarning(Options& options, const std::string& arg);

// One diagnostic as an editor marks it: file as named, line and column from 1 (0 for a message
// of no place, such as an unreadable source).
struct Message {
  std::string file;
  int line = 0;
  int column = 0;
  std::string text;
  bool warning = false;
};

struct Result {
  bool ok = false;
  std::vector<uint8_t> image;  // header + body; empty on error
  // "file:line:col: error: message" (or "warning: message [-Wname]"), source line and caret,
  // per diagnostic.
  std::string diagnostics;
  std::vector<Message> messages;     // the same diagnostics, one record each
  std::string listing;               // address, bytes and source of every line
  std::vector<std::string> sources;  // every file read (the main one first), as named
  int errors = 0;
  int warnings = 0;
  // Every label, .equ and .set with its value, and each instruction's source position; files
  // as in `sources`. Filled when ok.
  sym::Table symbols;
};

// Reads a source whole from `in` (up to 16 MiB); false with the reason, the system's where it
// has one.
bool ReadSource(std::FILE* in, std::string& text, std::string& reason);
// The same for the file at `path`; a directory or a file that cannot be opened gives the
// system's reason ("Is a directory", "No such file or directory", ...).
bool ReadSourceFile(const std::string& path, std::string& text, std::string& reason);

// Assembles the file at `path`.
Result AssembleFile(const std::string& path, const Options& options = {});

// Assembles `text` as if it were the file `name` (includes resolve from the current directory
// and the include directories).
Result AssembleText(const std::string& text, const std::string& name = "<input>",
                    const Options& options = {});

}  // namespace zek::as
