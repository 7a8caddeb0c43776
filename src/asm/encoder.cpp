/*
 * Appends machine code byte by byte to a Code buffer and wraps a finished body in an image header.
 * The wider emitters reduce to EmitByte, low byte first, which fixes the little-endian layout; the
 * patch functions follow the same layout when they overwrite bytes emitted earlier. TagExtensions
 * works on the result of BuildImage, so it has to come after it.
 */
#include "asm/encoder.h"

#include <cstdio>
#include <cstring>

#include "core/bytes.h"
#include "core/image.h"
#include "isa/isa.h"

namespace zek::enc {

void EmitByte(Code& code, uint8_t value) {
  code.bytes.push_back(value);
}

void EmitHalf(Code& code, uint16_t value) {
  EmitByte(code, static_cast<uint8_t>(value));
  EmitByte(code, static_cast<uint8_t>(value >> 8));
}

void EmitWord(Code& code, uint32_t value) {
  EmitHalf(code, static_cast<uint16_t>(value));
  EmitHalf(code, static_cast<uint16_t>(value >> 16));
}

void PatchHalf(Code& code, uint32_t at, uint16_t value) {
  // With the default origin of 32, address 40 is index 8. An address below the origin wraps to a
  // huge index, which at() answers with an exception.
  size_t i = at - code.origin;
  code.bytes.at(i) = static_cast<uint8_t>(value);
  code.bytes.at(i + 1) = static_cast<uint8_t>(value >> 8);
}

void PatchWord(Code& code, uint32_t at, uint32_t value) {
  PatchHalf(code, at, static_cast<uint16_t>(value));
  PatchHalf(code, at + 2, static_cast<uint16_t>(value >> 16));
}

void EmitOperand(Code& code, uint8_t opcode, uint8_t operand, uint32_t imm) {
  EmitByte(code, operand);
  EmitByte(code, opcode);
  switch (ImmBytes(opcode)) {
    case 2: EmitHalf(code, static_cast<uint16_t>(imm)); break;
    case 4: EmitWord(code, imm); break;
    default: break;
  }
}

std::vector<uint8_t> BuildImage(const Header& header, const std::vector<uint8_t>& body) {
  ImageHeader h{};
  h.magic[0] = 'Z';
  h.magic[2] = 'E';
  h.magic[3] = 'K';
  h.bodyLength = static_cast<uint32_t>(body.size());
  h.minMemory = header.minMemory;
  h.initialPc = header.initialPc;
  h.initialSp = header.initialSp;
  std::vector<uint8_t> image(kHeaderBytes);
  WriteImageHeader(h, image.data());
  image.insert(image.end(), body.begin(), body.end());
  return image;
}

void TagExtensions(std::vector<uint8_t>& image, uint32_t features) {
  // An image too short to hold a header stays unchanged, and the caller is not told.
  if (image.size() < kHeaderBytes) return;
  std::memcpy(image.data() + 24, kExtensionTag, sizeof kExtensionTag);
  Store32(image.data() + 28, features);
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // fwrite must not see the null data() of an empty vector.
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose writes out buffered data and can itself fail, so its result counts too. It stands first
  // in the condition so that the file is closed even after a failed write.
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

}  // namespace zek::enc
