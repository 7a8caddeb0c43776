// Symbols and line table of a debugged image: labels and constants by name, an address as
// label+offset, and addresses against source file and line. Empty when the image has no symbol
// file; every lookup then finds nothing and addresses print as plain numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zek::debug {

struct DebugSymbol {
  std::string name;
  uint32_t value = 0;
  bool label = true;  // false for a constant (.equ), which never names an address
};

struct LineEntry {
  uint32_t address = 0;  // first byte of the instruction
  uint32_t length = 1;   // bytes of the instruction
  std::string file;      // as the assembler named it
  int line = 0;
  int column = 0;
};

struct DebugSymbols {
  std::vector<DebugSymbol> symbols;  // labels sorted by value, then constants
  std::vector<LineEntry> lines;      // sorted by address
  std::string path;                  // the file they came from, empty when none
};

// Reads the symbol file at `path` for the loaded `image` (machine memory from address 0) into
// `out`. False with `error` set when it exists but cannot be read or parsed, or was made for
// another image; an absent file is no error when `optional` (the default beside an image, which
// is never opened when it is a directory, a device or a FIFO).
bool LoadSymbols(const std::string& path, std::span<const uint8_t> image, DebugSymbols& out,
                 std::string& error, bool optional = false);

// Where the symbol file of an image lies by default: prog.zek -> prog.zsym.
std::string DefaultSymbolPath(const std::string& image);

std::optional<uint32_t> LookupSymbol(const DebugSymbols& s, const std::string& name);

// "loop+0x6", "main" or "" when no label lies at or below `address`.
std::string LabelOf(const DebugSymbols& s, uint32_t address);

// The line entry of the instruction at `address` (the entry at or below it that covers it), or
// null when there is none.
const LineEntry* LineOf(const DebugSymbols& s, uint32_t address);

// Addresses of the first instruction of each run of entries for `file`:`line`, lowest first; a
// file name matches when it equals the entry's or the entry's last path component.
std::vector<uint32_t> AddressesOfLine(const DebugSymbols& s, const std::string& file, int line);

// The first instruction of `line`, or of the first line after it that has code, in a file that
// matches one of `files` (as for AddressesOfLine); `actualLine` receives that line. One pass over
// the line table. Empty when no line at or after `line` has code.
std::optional<uint32_t> FirstCodeFrom(const DebugSymbols& s, const std::vector<std::string>& files,
                                      int line, int& actualLine);

}  // namespace zek::debug
