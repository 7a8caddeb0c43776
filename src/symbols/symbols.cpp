#include "symbols/symbols.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace zek::sym {

namespace {

constexpr std::string_view kMagic = "zsym 1";
// Load accepts a file of exactly this size, 67108864 bytes, and refuses one byte more.
constexpr size_t kMaxFileBytes = size_t{64} << 20;

// File paths go to the end of their line; backslash, newline and carriage return are escaped.
std::string EscapePath(const std::string& path) {
  // A space needs no escape because the path is the last field. A raw newline would end the
  // record, and Parse would strip a carriage return at its end.
  std::string out;
  for (char c : path) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

// The inverse of EscapePath. False for an unknown escape, a lone backslash at the end or an empty
// path; `out` may then hold a part of the path.
bool UnescapePath(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    if (text[i] == '\\')
      out += '\\';
    else if (text[i] == 'n')
      out += '\n';
    else if (text[i] == 'r')
      out += '\r';
    else
      return false;
  }
  return !out.empty();
}

std::string Hex32(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// "0x" followed by hex digits, or a decimal number with an optional minus sign.
bool ParseInt(std::string_view s, int64_t& v) {
  // On failure `v` may already be changed: "12x" stores 12 and is refused only because characters
  // are left over.
  if (s.empty()) return false;
  const char* end = s.data() + s.size();
  std::from_chars_result r{};
  // from_chars takes no "0x" prefix, so it is skipped here. A bare "0x" goes to the decimal
  // branch, which stops at the 'x' and fails.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    uint64_t u = 0;
    r = std::from_chars(s.data() + 2, end, u, 16);
    // Hex is read as unsigned, so "0x-5" fails, and a value above INT64_MAX is refused instead of
    // turning negative.
    if (r.ec != std::errc() || u > uint64_t{INT64_MAX}) return false;
    v = static_cast<int64_t>(u);
  } else {
    r = std::from_chars(s.data(), end, v, 10);
  }
  return r.ec == std::errc() && r.ptr == end;
}

bool ParseU32(std::string_view s, uint32_t& v) {
  int64_t x = 0;
  if (!ParseInt(s, x) || x < 0 || x > int64_t{UINT32_MAX}) return false;
  v = static_cast<uint32_t>(x);
  return true;
}

// Splits off the next word (up to a space); the rest follows after one space.
std::string_view Word(std::string_view& rest) {
  // Two spaces in a row give an empty word, which the number parsers refuse; without any space the
  // whole rest is the word.
  const size_t space = rest.find(' ');
  const std::string_view word = rest.substr(0, space);
  rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  return word;
}

std::string Hex64(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%016llX", static_cast<unsigned long long>(v));
  return buf;
}

bool ParseU64(std::string_view s, uint64_t& v) {
  const char* end = s.data() + s.size();
  std::from_chars_result r{};
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
    r = std::from_chars(s.data() + 2, end, v, 16);
  else
    r = std::from_chars(s.data(), end, v, 10);
  return !s.empty() && r.ec == std::errc() && r.ptr == end;
}

bool ValidName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from counting as negative where char
    // is signed.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

ImageStamp StampOf(std::span<const uint8_t> image) {
  constexpr size_t kHeader = 32;
  size_t length = image.size();
  if (image.size() >= kHeader) {
    const uint64_t body = uint64_t{image[4]} | uint64_t{image[5]} << 8 | uint64_t{image[6]} << 16 |
                          uint64_t{image[7]} << 24;
    length = static_cast<size_t>(std::min<uint64_t>(image.size(), kHeader + body));
  }
  uint64_t hash = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < length; ++i) {
    hash ^= image[i];
    hash *= 0x100000001B3ull;
  }
  return {length, hash};
}

std::string MismatchWith(const Table& table, std::span<const uint8_t> image) {
  if (!table.image) return {};
  const ImageStamp stamp = StampOf(image);
  if (stamp == *table.image) return {};
  if (stamp.length != table.image->length) {
    return "made for another image (" + std::to_string(table.image->length) +
           " bytes, this one has " + std::to_string(stamp.length) + ")";
  }
  return "made for another image (same length, other bytes)";
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Label: return "label";
    case Kind::Equ: return "equ";
    case Kind::Set: return "set";
  }
  // Reached only by a value outside the enumerators.
  return "label";
}

void Index(Table& table) {
  std::stable_sort(table.lines.begin(), table.lines.end(),
                   [](const Line& a, const Line& b) { return a.address < b.address; });
  table.labelsByAddress.clear();
  for (uint32_t i = 0; i < table.symbols.size(); ++i) {
    if (table.symbols[i].kind == Kind::Label) table.labelsByAddress.push_back(i);
  }
  // The indices go in ascending, so a stable sort leaves labels of equal value in order of
  // definition, which LabelAt relies on. Labels 0, 2 and 3 with values 0x20, 0x20 and 0x10 end up
  // as 3, 0, 2.
  std::stable_sort(
      table.labelsByAddress.begin(), table.labelsByAddress.end(),
      [&](uint32_t a, uint32_t b) { return table.symbols[a].value < table.symbols[b].value; });
}

std::string Format(const Table& table) {
  std::string out(kMagic);
  out += "\n";
  if (table.image)
    out += "image " + std::to_string(table.image->length) + " " + Hex64(table.image->hash) + "\n";
  for (size_t i = 0; i < table.files.size(); ++i)
    out += "file " + std::to_string(i) + " " + EscapePath(table.files[i]) + "\n";
  for (const Symbol& s : table.symbols) {
    const bool word = s.value >= 0 && s.value <= int64_t{UINT32_MAX};
    out += KindName(s.kind);
    out += " ";
    out += word ? Hex32(static_cast<uint32_t>(s.value)) : std::to_string(s.value);
    out += " " + s.name + "\n";
  }
  for (const Line& l : table.lines) {
    out += "line " + Hex32(l.address) + " " + std::to_string(l.length) + " " +
           std::to_string(l.file) + " " + std::to_string(l.line) + " " + std::to_string(l.col) +
           "\n";
  }
  return out;
}

bool LooksLikeSymbolFile(std::string_view text) {
  // The character after the magic must end the line, so "zsym 10" does not pass. The size is
  // tested before that character is read.
  return text.substr(0, kMagic.size()) == kMagic &&
         (text.size() == kMagic.size() || text[kMagic.size()] == '\n' ||
          text[kMagic.size()] == '\r');
}

bool Parse(std::string_view text, Table& table, std::string& error) {
  table = Table{};
  if (!LooksLikeSymbolFile(text)) {
    error = "not a symbol file (no 'zsym 1' line)";
    return false;
  }
  size_t lineNo = 0;
  auto fail = [&](const std::string& what) {
    error = "line " + std::to_string(lineNo) + ": " + what;
    table = Table{};
    return false;
  };
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (lineNo == 1 || line.empty() || line[0] == '#') continue;
    std::string_view rest = line;
    const std::string_view key = Word(rest);
    if (key == "image") {
      ImageStamp stamp;
      if (!ParseU64(Word(rest), stamp.length) || !ParseU64(Word(rest), stamp.hash) || !rest.empty())
        return fail("expected 'image LENGTH HASH'");
      table.image = stamp;
    } else if (key == "file") {
      uint32_t index = 0;
      std::string path;
      if (!ParseU32(Word(rest), index) || !UnescapePath(rest, path))
        return fail("expected 'file INDEX PATH'");
      if (index != table.files.size()) return fail("file indices must count 0, 1, ...");
      table.files.push_back(std::move(path));
    } else if (key == "label" || key == "equ" || key == "set") {
      Symbol s;
      s.kind = key == "label" ? Kind::Label : key == "equ" ? Kind::Equ : Kind::Set;
      if (!ParseInt(Word(rest), s.value))
        return fail("expected '" + std::string(key) + " VALUE NAME'");
      if (!ValidName(rest)) return fail("bad symbol name");
      if (s.kind == Kind::Label && (s.value < 0 || s.value > int64_t{UINT32_MAX}))
        return fail("label address out of range");
      s.name = std::string(rest);
      table.symbols.push_back(std::move(s));
    } else if (key == "line") {
      Line l;
      if (!ParseU32(Word(rest), l.address) || !ParseU32(Word(rest), l.length) ||
          !ParseU32(Word(rest), l.file) || !ParseU32(Word(rest), l.line) ||
          !ParseU32(Word(rest), l.col) || !rest.empty())
        return fail("expected 'line ADDRESS LENGTH FILE LINE COLUMN'");
      if (l.file >= table.files.size()) return fail("unknown file index");
      if (l.length == 0 || uint64_t{l.address} + l.length > uint64_t{UINT32_MAX} + 1)
        return fail("bad instruction length");
      table.lines.push_back(l);
    } else {
      // Unknown records are skipped: later versions may add some.
    }
  }
  Index(table);
  for (size_t i = 1; i < table.lines.size(); ++i) {
    const Line& a = table.lines[i - 1];
    if (uint64_t{a.address} + a.length > table.lines[i].address) {
      error = "instructions at " + Hex32(a.address) + " and " + Hex32(table.lines[i].address) +
              " overlap";
      table = Table{};
      return false;
    }
  }
  return true;
}

bool Load(const std::string& path, Table& table, std::string& error) {
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  // Binary mode leaves line ends as they are; Parse drops the carriage returns itself.
  std::unique_ptr<std::FILE, Closer> f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    error = std::strerror(errno);
    return false;
  }
  std::string text;
  char buf[65536];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
    if (text.size() + n > kMaxFileBytes) {
      error = "larger than 64 MiB";
      return false;
    }
    text.append(buf, n);
  }
  // fread returns 0 both at the end and on an error, so the two are told apart here.
  if (std::ferror(f.get())) {
    error = std::strerror(errno ? errno : EIO);
    return false;
  }
  return Parse(text, table, error);
}

bool LoadBeside(const std::string& path, Table& table, std::string& error) {
  namespace fs = std::filesystem;
  table = Table{};
  error.clear();
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) return false;
  if (fs::is_directory(status)) {
    error = "is a directory";
    return false;
  }
  if (!fs::is_regular_file(status)) {
    error = "not a regular file";
    return false;
  }
  return Load(path, table, error);
}

std::string PathBeside(const std::string& image) {
  const size_t slash = image.find_last_of("/\\");
  const size_t dot = image.find_last_of('.');
  // A dot inside a directory name or right after the last slash starts no extension: "a.b/prog"
  // gives "a.b/prog.zsym" and "dir/.zek" gives "dir/.zek.zsym".
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (hasExt ? image.substr(0, dot) : image) + ".zsym";
}

const Symbol* Find(const Table& table, std::string_view name) {
  for (const Symbol& s : table.symbols) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

std::optional<LabelOffset> LabelAt(const Table& table, uint32_t address) {
  const auto& idx = table.labelsByAddress;
  // First label whose value exceeds the address; the one before it is the nearest at or below.
  auto it = std::upper_bound(idx.begin(), idx.end(), address, [&](uint32_t a, uint32_t i) {
    return int64_t{a} < table.symbols[i].value;
  });
  if (it == idx.begin()) return std::nullopt;
  const uint32_t value = static_cast<uint32_t>(table.symbols[*std::prev(it)].value);
  // The first defined of the labels at that address.
  auto first = std::lower_bound(idx.begin(), it, value, [&](uint32_t i, uint32_t v) {
    return table.symbols[i].value < int64_t{v};
  });
  // With a and b at 0x20 and c at 0x30, address 0x26 stops at c, takes the value of b, goes back
  // to a and yields a with offset 6.
  return LabelOffset{&table.symbols[*first], address - value};
}

std::string LabelText(const Table& table, uint32_t address) {
  const std::optional<LabelOffset> at = LabelAt(table, address);
  if (!at) return {};
  if (at->offset == 0) return at->label->name;
  char buf[16];
  std::snprintf(buf, sizeof buf, "+0x%X", at->offset);
  return at->label->name + buf;
}

const Line* LineAt(const Table& table, uint32_t address) {
  auto it = std::upper_bound(table.lines.begin(), table.lines.end(), address,
                             [](uint32_t a, const Line& l) { return a < l.address; });
  if (it == table.lines.begin()) return nullptr;
  const Line& l = *std::prev(it);
  // An address in a gap has no line: length 2 at 0x20 covers 0x20 and 0x21, not 0x22.
  return uint64_t{address} < uint64_t{l.address} + l.length ? &l : nullptr;
}

std::string LocationText(const Table& table, uint32_t address) {
  const Line* l = LineAt(table, address);
  if (!l) return {};
  return table.files[l->file] + ":" + std::to_string(l->line) + ":" + std::to_string(l->col);
}

std::vector<uint32_t> AddressesOf(const Table& table, std::string_view file, uint32_t line) {
  auto matches = [&](const std::string& recorded) {
    if (recorded == file) return true;
    if (file.empty() || recorded.size() <= file.size()) return false;
    // The character before the tail must be a separator, so "lib.inc" does not match "mylib.inc".
    const char before = recorded[recorded.size() - file.size() - 1];
    return (before == '/' || before == '\\') &&
           std::string_view(recorded).substr(recorded.size() - file.size()) == file;
  };
  // Paths are compared once per file here, not once per instruction below.
  std::vector<bool> chosen(table.files.size());
  for (size_t i = 0; i < table.files.size(); ++i) chosen[i] = matches(table.files[i]);
  std::vector<uint32_t> out;
  for (const Line& l : table.lines) {
    if (l.line == line && chosen[l.file]) out.push_back(l.address);
  }
  return out;
}

}  // namespace zek::sym
