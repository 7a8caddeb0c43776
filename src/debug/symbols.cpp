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
  if (read) error = sym::MismatchWith(table, image);
  if (!error.empty()) {
    error = path + ": " + error;
    return false;
  }
  for (const sym::Symbol& s : table.symbols) {
    out.symbols.push_back({s.name, static_cast<uint32_t>(s.value), s.kind == sym::Kind::Label});
  }
  std::stable_sort(out.symbols.begin(), out.symbols.end(),
                   [](const DebugSymbol& a, const DebugSymbol& b) {
                     if (a.label != b.label) return a.label;
                     return a.label && a.value < b.value;
                   });
  for (const sym::Line& l : table.lines) {
    const std::string& file = l.file < table.files.size() ? table.files[l.file] : std::string();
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
    if (!best || d.value > best->value) best = &d;
  }
  if (!best) return "";
  if (best->value == address) return best->name;
  char offset[16];
  std::snprintf(offset, sizeof offset, "+0x%X", address - best->value);
  return best->name + offset;
}

const LineEntry* LineOf(const DebugSymbols& s, uint32_t address) {
  const auto after = std::upper_bound(s.lines.begin(), s.lines.end(), address,
                                      [](uint32_t a, const LineEntry& e) { return a < e.address; });
  if (after == s.lines.begin()) return nullptr;
  const LineEntry& e = *(after - 1);
  return address - e.address < e.length ? &e : nullptr;
}

std::vector<uint32_t> AddressesOfLine(const DebugSymbols& s, const std::string& file, int line) {
  std::vector<uint32_t> out;
  bool inRun = false;
  for (const LineEntry& e : s.lines) {
    const bool match =
        e.line == line &&
        (e.file == file || (e.file.size() > file.size() &&
                            e.file.compare(e.file.size() - file.size(), file.size(), file) == 0 &&
                            (e.file[e.file.size() - file.size() - 1] == '/' ||
                             e.file[e.file.size() - file.size() - 1] == '\\')));
    if (match && !inRun) out.push_back(e.address);
    inRun = match;
  }
  return out;
}

}  // namespace zek::debug
