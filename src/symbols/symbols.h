// Symbol and line files (.zsym): the labels and constants of an assembled program and the source
// position of every instruction, as zekasm writes them beside the image. The text format is
// described in docs/symbols.md; this module both writes and reads it, so the tools agree on it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zek::sym {

enum class Kind : uint8_t {
  Label,  // an address in the image
  Equ,    // a constant defined once
  Set,    // a constant that may be redefined; the file holds its last value
};

// "label", "equ", "set".
const char* KindName(Kind kind);

struct Symbol {
  std::string name;
  int64_t value = 0;
  Kind kind = Kind::Label;
};

// One instruction: its address and length and where its statement stands in the sources.
struct Line {
  uint32_t address = 0;
  uint32_t length = 0;
  uint32_t file = 0;  // index into Table::files
  uint32_t line = 0;  // 1-based
  uint32_t col = 0;   // 1-based, the mnemonic's column
};

// The image a symbol file was written for: its length in bytes (header and body) and the
// 64-bit FNV-1a hash of those bytes.
struct ImageStamp {
  uint64_t length = 0;
  uint64_t hash = 0;
  bool operator==(const ImageStamp&) const = default;
};

// The stamp of an image's bytes: the 32-byte header and the body its header announces (trailing
// bytes beyond it are not part of the image). The same bytes as a loaded machine's memory from
// address 0 up to the body's end, so readers can stamp either.
ImageStamp StampOf(std::span<const uint8_t> image);

struct Table {
  std::optional<ImageStamp> image;  // absent in files of older builds
  std::vector<std::string> files;   // every source read, the main one first, as named
  std::vector<Symbol> symbols;      // in order of definition
  std::vector<Line> lines;          // ascending by address, no overlaps
  // Indices into symbols of the labels, ascending by value (ties in order of definition).
  std::vector<uint32_t> labelsByAddress;
};

// Empty when `table` may describe `image` (the stamps agree, or the file records none); else why
// not, as "made for another image (312 bytes, this one has 300)".
std::string MismatchWith(const Table& table, std::span<const uint8_t> image);

// Sorts the line table and builds the label index; call after filling a Table by hand.
void Index(Table& table);

// The file's text.
std::string Format(const Table& table);

// Reads a symbol file's text; false with the reason ("line 3: ...") when it is malformed.
bool Parse(std::string_view text, Table& table, std::string& error);

// Reads the file at `path` (up to 64 MiB); false with the reason.
bool Load(const std::string& path, Table& table, std::string& error);

// Reads the symbol file that may lie beside an image. False with an empty `error` when there is
// none; false with the reason when one is there but unusable. A directory, a device or a FIFO is
// never opened (a FIFO without a writer would block the reader).
bool LoadBeside(const std::string& path, Table& table, std::string& error);

// Whether `text` starts like a symbol file (its first line), so that a tool may replace it.
bool LooksLikeSymbolFile(std::string_view text);

// The symbol file beside an image: "prog.zek" -> "prog.zsym", "prog" -> "prog.zsym".
std::string PathBeside(const std::string& image);

// The symbol called `name`, or null.
const Symbol* Find(const Table& table, std::string_view name);

// The last label at or before `address` (the first defined, when several share an address).
struct LabelOffset {
  const Symbol* label = nullptr;
  uint32_t offset = 0;
};
std::optional<LabelOffset> LabelAt(const Table& table, uint32_t address);

// "loop", "loop+0x6"; empty when no label lies at or before `address`.
std::string LabelText(const Table& table, uint32_t address);

// The instruction whose bytes cover `address`, or null.
const Line* LineAt(const Table& table, uint32_t address);

// "prog.zs:12:9" for the instruction at `address`; empty when there is none.
std::string LocationText(const Table& table, uint32_t address);

// Addresses of the instructions on `line` of `file`, ascending. `file` matches a recorded path
// exactly or as its trailing components ("lib.inc" matches "include/lib.inc").
std::vector<uint32_t> AddressesOf(const Table& table, std::string_view file, uint32_t line);

}  // namespace zek::sym
