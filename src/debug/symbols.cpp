/*
 * Turns a parsed symbol table into the flat vectors of DebugSymbols and answers lookups over them.
 * LoadSymbols fills the struct once; the other functions only read it, and their results depend on
 * the order it leaves: labels by value before constants, and lines in table order. LineOf hands
 * out a pointer into that storage, so it dies when the struct is reloaded.
 */
#include "debug/symbols.h"

#include <algorithm>
#include <cstdio>

#include "symbols/symbols.h"

namespace zek::debug {

bool LoadSymbols(const std::string& path, std::span<const uint8_t> image, DebugSymbols& out,
                 std::string& error, bool optional) {
  out = {};
  sym::Table table;
  const bool read = optional ? sym::LoadBeside(path, table, error) : sym::Load(path, table, error);
  if (!read && optional && error.empty()) return true;  // none beside the image
  // A table that was read must still fit the image; a non-empty result here takes the same failure
  // path as a read error, with `out` left cleared.
  if (read) error = sym::MismatchWith(table, image);
  if (!error.empty()) {
    error = path + ": " + error;
    return false;
  }
  for (const sym::Symbol& s : table.symbols) {
    out.symbols.push_back({s.name, static_cast<uint32_t>(s.value), s.kind == sym::Kind::Label});
  }
  // Stable, so constants and labels of equal value keep their table order; LookupSymbol and
  // LabelOf take the first of equals.
  std::stable_sort(out.symbols.begin(), out.symbols.end(),
                   [](const DebugSymbol& a, const DebugSymbol& b) {
                     if (a.label != b.label) return a.label;
                     return a.label && a.value < b.value;
                   });
  for (const sym::Line& l : table.lines) {
    // An index past the file list yields an empty name rather than an out-of-range read.
    const std::string& file = l.file < table.files.size() ? table.files[l.file] : std::string();
    // A zero length becomes 1, so that LineOf still finds the entry at its own address.
    out.lines.push_back({l.address, l.length ? l.length : 1, file, int(l.line), int(l.col)});
  }
  out.path = path;
  return true;
}

std::string DefaultSymbolPath(const std::string& image) {
  return sym::PathBeside(image);
}
std::optional<uint32_t> LookupSymbol(const DebugSymbols& s, const std::string& name) {
  for (const DebugSymbol& d : s.symbols) {
    if (d.name == name) return d.value;
  }
  return std::nullopt;
}

std::string LabelOf(const DebugSymbols& s, uint32_t address) {
  const DebugSymbol* best = nullptr;
  for (const DebugSymbol& d : s.symbols) {
    if (!d.label || d.value > address) continue;
    // Strictly greater: of several labels at one address the first wins.
    if (!best || d.value > best->value) best = &d;
  }
  if (!best) return "";
  if (best->value == address) return best->name;
  char offset[16];
  std::snprintf(offset, sizeof offset, "+0x%X", address - best->value);
  return best->name + offset;
}

const LineEntry* LineOf(const DebugSymbols& s, uint32_t address) {
  // Binary search, so the entries must ascend by address. With entries at 0x10 and 0x14, address
  // 0x12 lands on 0x14 and steps back to 0x10, which matches if its length exceeds 2.
  const auto after = std::upper_bound(s.lines.begin(), s.lines.end(), address,
                                      [](uint32_t a, const LineEntry& e) { return a < e.address; });
  if (after == s.lines.begin()) return nullptr;
  const LineEntry& e = *(after - 1);
  return address - e.address < e.length ? &e : nullptr;
}

namespace {

// The entry's file is `file`, or ends in it after a path separator.
bool FileMatches(const std::string& entry, const std::string& file) {
  if (entry == file) return true;
  if (file.empty() || entry.size() <= file.size()) return false;
  const char before = entry[entry.size() - file.size() - 1];
  return entry.compare(entry.size() - file.size(), file.size(), file) == 0 &&
         (before == '/' || before == '\\');
}

}  // namespace

std::vector<uint32_t> AddressesOfLine(const DebugSymbols& s, const std::string& file, int line) {
  std::vector<uint32_t> out;
  bool inRun = false;
  for (const LineEntry& e : s.lines) {
    const bool match = e.line == line && FileMatches(e.file, file);
    if (match && !inRun) out.push_back(e.address);
    inRun = match;
  }
  return out;
}

std::optional<uint32_t> FirstCodeFrom(const DebugSymbols& s, const std::vector<std::string>& files,
                                      int line, int& actualLine) {
  std::optional<uint32_t> best;
  int bestLine = 0;
  for (const LineEntry& e : s.lines) {
    // Equal lines are skipped too, so the earliest entry of the nearest line is kept: asking for
    // 10 with entries 14, 12, 12 gives the first 12.
    if (e.line < line || (best && e.line >= bestLine)) continue;
    if (std::none_of(files.begin(), files.end(),
                     [&](const std::string& f) { return FileMatches(e.file, f); }))
      continue;
    best = e.address;
    bestLine = e.line;
  }
  if (best) actualLine = bestLine;
  return best;
}

}  // namespace zek::debug
