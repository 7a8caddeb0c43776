// The table of mnemonics against opcodes, built from the opcode table and the disassembler so
// that the language document cannot drift from what the tools do.
#include <string>

#include "asm/disassembler.h"
#include "isa/isa.h"

namespace zek::as {

namespace {

// A representative encoding of `op` with operand byte `operand`: imm16 8, imm32 0x12345678.
std::vector<uint8_t> Sample(uint8_t op, uint8_t operand) {
  // The operand byte comes before the opcode, and an immediate starts at offset 2 with its low
  // byte first, so {8, 0} reads back as 8.
  std::vector<uint8_t> b{operand, op};
  const unsigned imm = ImmBytes(op);
  if (kOpTable[op].family == Family::Undefined) return b;
  if (imm == 2) b.insert(b.end(), {8, 0});
  if (imm == 4) b.insert(b.end(), {0x78, 0x56, 0x34, 0x12});
  return b;
}

// Decodes the bytes and puts a branch target into the text in place of its '@' mark. The decoder's
// text must contain '@' whenever target is set, because replace throws when find returns npos.
std::string Example(const std::vector<uint8_t>& bytes, uint32_t address) {
  DisLine line = DecodeInstruction(bytes.data(), bytes.size(), address);
  std::string t = line.text;
  if (line.target) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", *line.target);
    t.replace(t.find('@'), 1, buf);
  }
  return t;
}

}  // namespace

// Rows come out in opcode order, then by H. A row has h = -1 when the high nibble of the operand
// byte does not choose the operation, and the markdown then leaves that cell blank.
std::vector<MnemonicRow> MnemonicRows() {
  constexpr uint32_t kAt = 0x100;  // address the examples are decoded at
  std::vector<MnemonicRow> rows;
  for (unsigned i = 0; i < 256; ++i) {
    const uint8_t op = static_cast<uint8_t>(i);
    const OpInfo& info = kOpTable[op];
    if (info.family == Family::Undefined) continue;
    auto add = [&](int h, std::string_view mnemonic, std::string_view what, uint8_t operand) {
      MnemonicRow row{op, h, std::string(mnemonic), "", std::string(what), Sample(op, operand)};
      row.example = Example(row.bytes, kAt);
      rows.push_back(std::move(row));
    };
    switch (info.form) {
      case Form::Selector:
        for (unsigned h = 0; h < 16; ++h) {
          const bool immediate = ImmBytes(op) != 0;
          if (immediate && h >= 4 && h <= 7) continue;  // no operation with an immediate
          // The low nibble is 2, except for H 0 to 3 with an immediate, where it is 0. H = 9 gives
          // 0x92, while H = 2 with an immediate gives 0x20.
          const uint8_t operand = static_cast<uint8_t>(h << 4 | (immediate && h <= 3 ? 0 : 2));
          add(static_cast<int>(h), kSelectorOps[h].mnemonic, kSelectorOps[h].what, operand);
        }
        break;
      case Form::AluImm:
        for (unsigned h = 0; h < kAluOps.size(); ++h)
          add(static_cast<int>(h), kAluOps[h].mnemonic, kAluOps[h].what,
              static_cast<uint8_t>(h << 4 | 2));
        break;
      case Form::PackedImm:
        for (unsigned h = 0; h < kPackedOps.size(); ++h)
          add(static_cast<int>(h), kPackedOps[h].mnemonic, kPackedOps[h].what,
              static_cast<uint8_t>(h << 4 | 2));
        break;
      case Form::Perm:
        for (unsigned h = 0; h < 16; ++h) {
          // Bit 0 of the opcode picks one half of the pattern table: even opcodes use entries 0 to
          // 15, odd ones 16 to 31. An odd opcode with H = 5 takes entry 21.
          const std::string pattern(kPermPatterns[(op & 1) * 16 + h]);
          add(static_cast<int>(h), info.mnemonic, "R[L] = bytes " + pattern,
              static_cast<uint8_t>(h << 4 | 2));
        }
        break;
      case Form::Trap: add(-1, info.mnemonic, info.what, 3); break;
      case Form::ShortBranch:
      case Form::CondReg:
      case Form::CondMem:
      // One row stands for all values of H here, with 0x72 (H = 7, L = 2) as the sample operand.
      case Form::CondMove: add(-1, info.mnemonic, info.what, 0x72); break;
      case Form::CondReturn:
      case Form::CondTarget: add(-1, info.mnemonic, info.what, 0x07); break;
      case Form::None: add(-1, info.mnemonic, info.what, 0); break;
      default: add(-1, info.mnemonic, info.what, 0x12); break;
    }
  }
  return rows;
}

std::string MnemonicTableMarkdown() {
  std::string out =
      "| opcode | H | length | mnemonic | example | operation |\n"
      "|---|---|---|---|---|---|\n";
  for (const MnemonicRow& r : MnemonicRows()) {
    char op[8];
    std::snprintf(op, sizeof op, "0x%02X", r.opcode);
    std::string what = r.what;
    // A bare '|' would end the table cell. Each one grows to two characters, so stepping by 2
    // passes the escaped bar instead of finding it again: "a|b" matches at 1, becomes "a\|b", and
    // the search resumes at 3.
    for (size_t at = 0; (at = what.find('|', at)) != std::string::npos; at += 2)
      what.replace(at, 1, "\\|");
    out += std::string("| ") + op + " | " + (r.h < 0 ? "" : std::to_string(r.h)) + " | " +
           std::to_string(OpLength(r.opcode)) + " | `" + r.mnemonic + "` | `" + r.example + "` | " +
           what + " |\n";
  }
  return out;
}

}  // namespace zek::as
