// A few instructions for end-to-end programs, and data placed at fixed machine addresses.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "asm/encoder.h"

namespace zek::test {

inline void Li(enc::Code& code, unsigned reg, uint32_t value) {
  enc::Emit(code, 0xE8, 0, reg, value);  // condition 0: always
}
inline void Trap(enc::Code& code, uint8_t number, uint16_t function) {
  enc::EmitOperand(code, 0xBE, number, function);  // R0 = function; trap number
}
inline void Halt(enc::Code& code) {
  enc::EmitOperand(code, 0xFF, 0);
}
inline void JumpToSelf(enc::Code& code) {
  enc::EmitOperand(code, 0xB8, 0, code.Here());  // condition byte 0: always
}

// Puts bytes at machine address `at`, after the code, growing the body as needed.
inline void Place(enc::Code& code, uint32_t at, const void* data, size_t size) {
  const size_t offset = at - code.origin;
  if (code.bytes.size() < offset + size) code.bytes.resize(offset + size);
  std::memcpy(code.bytes.data() + offset, data, size);
}
inline void Place(enc::Code& code, uint32_t at, const std::string& text) {
  Place(code, at, text.c_str(), text.size() + 1);
}

}  // namespace zek::test
