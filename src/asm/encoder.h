// Instruction encoder and image builder: the back end of the assembler, and the way tests write
// programs from C++.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zek::enc {

inline constexpr uint32_t kBodyStart = 32;  // the body's first byte sits at machine address 32

constexpr uint8_t Operand(unsigned h, unsigned l) {
  return static_cast<uint8_t>(((h & 15u) << 4) | (l & 15u));
}

// Code laid out from machine address `origin` on.
struct Code {
  std::vector<uint8_t> bytes;
  uint32_t origin = kBodyStart;
  uint32_t Here() const { return origin + static_cast<uint32_t>(bytes.size()); }
};

// Appends one instruction: operand byte, opcode, then the immediate that the opcode's length
// calls for (imm is truncated to 16 bits for 4-byte opcodes, ignored for 2-byte ones).
// EmitOperand takes the whole operand byte (a trap number or condition byte); Emit its two fields.
void EmitOperand(Code& code, uint8_t opcode, uint8_t operand, uint32_t imm = 0);
inline void Emit(Code& code, uint8_t opcode, unsigned h, unsigned l, uint32_t imm = 0) {
  EmitOperand(code, opcode, Operand(h, l), imm);
}

void EmitByte(Code& code, uint8_t value);
void EmitHalf(Code& code, uint16_t value);
void EmitWord(Code& code, uint32_t value);
// Overwrites a 16- or 32-bit little-endian value at machine address `at` (for back-patching).
void PatchHalf(Code& code, uint32_t at, uint16_t value);
void PatchWord(Code& code, uint32_t at, uint32_t value);

struct Header {
  uint32_t minMemory = 0;
  uint32_t initialPc = kBodyStart;
  uint32_t initialSp = 0;
};

// Header (magic "Z?EK", body length, minimum memory, initial PC and SP; other bytes zero) + body.
std::vector<uint8_t> BuildImage(const Header& header, const std::vector<uint8_t>& body);

// Writes the extension tag with this feature word into the header of a built image.
void TagExtensions(std::vector<uint8_t>& image, uint32_t features);

// Writes bytes to a file; false when it cannot be written whole.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace zek::enc
