// The disassembler: image bytes in, assembly text out that zekasm turns back into the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "symbols/symbols.h"

namespace zek::as {

// One decoded instruction or data line, with the ways control can leave it.
struct DisLine {
  uint32_t address = 0;
  uint32_t length = 0;
  std::string text;                // "@" stands for the branch target, filled in when printed
  std::optional<uint32_t> target;  // absolute target of a branch or call with an immediate
  bool code = true;    // false for .byte lines: undefined opcodes, bytes that make no instruction
  bool falls = true;   // execution may go on with the following instruction
  bool taken = false;  // the target may be taken (its condition is not "never")
};

// Decodes the instruction at `p` (machine address `address`, `available` bytes readable). An
// instruction that does not fit in the available bytes comes out as .byte data.
DisLine DecodeInstruction(const uint8_t* p, size_t available, uint32_t address);

struct DisOptions {
  bool raw = false;              // the file is a bare body, no header
  std::vector<uint32_t> starts;  // where code starts besides the entry point (a bare body: 0x20)
  std::string name;              // shown in the opening comment
  // The image's symbol file, when there is one: its labels name addresses (at their definitions,
  // branch targets, .entry, and as label+offset in the address comments), and its instructions
  // are further starts of the descent.
  const sym::Table* symbols = nullptr;
};

// Disassembles a whole image file (or a bare body with raw) by recursive descent: the code is
// what the entry point and the starts reach through fall-through, branches and calls; every other
// byte is listed as data. False with `error` set when the file is no image the loader accepts.
bool Disassemble(const std::vector<uint8_t>& file, const DisOptions& options, std::string& out,
                 std::string& error);

// The table of every mnemonic against its opcode (and H field where H picks the operation), as
// Markdown rows, with an example line per row produced by the disassembler.
struct MnemonicRow {
  uint8_t opcode;
  int h;  // -1 when the H field does not pick the operation
  std::string mnemonic, example, what;
  std::vector<uint8_t> bytes;  // the encoding the example was made from
};
std::vector<MnemonicRow> MnemonicRows();
std::string MnemonicTableMarkdown();

}  // namespace zek::as
