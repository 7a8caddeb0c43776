// The assembler: source text in, image out. Two or more passes settle every address (forms only
// grow from pass to pass); the last pass emits bytes and reports every error it meets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "symbols/symbols.h"

namespace zek::as {

struct Options {
  std::vector<std::string> includeDirs;  // searched after the including file's own directory
  bool listing = false;                  // fill Result::listing
};

// One diagnostic as an editor marks it: file as named, line and column from 1 (0 for an error
// of no place, such as an unreadable source).
struct Message {
  std::string file;
  int line = 0;
  int column = 0;
  std::string text;
};

struct Result {
  bool ok = false;
  std::vector<uint8_t> image;  // header + body; empty on error
  std::string diagnostics;     // "file:line:col: error: message", source line and caret, per error
  std::vector<Message> messages;     // the same errors, one record each
  std::string listing;               // address, bytes and source of every line
  std::vector<std::string> sources;  // every file read (the main one first), as named
  int errors = 0;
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
