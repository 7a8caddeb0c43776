// Range rules shared by the assembler's form selection and the disassembler's choice of width
// suffixes, so that what one prints the other assembles back to the same encoding.
#pragma once

#include <cstdint>

#include "isa/isa.h"

namespace zek::as {

// A 32-bit operand may be written signed or unsigned: -2^31 .. 2^32 - 1.
constexpr bool ToU32(int64_t v, uint32_t& out) {
  if (v < -(int64_t{1} << 31) || v > int64_t{0xFFFFFFFF}) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// Whether a 32-bit value survives the trip through a sign-extended imm16.
constexpr bool FitsS16(uint32_t v) {
  const int32_t s = static_cast<int32_t>(v);
  return s >= -32768 && s <= 32767;
}

// The operand field of a short branch (0x38 backward, 0x39 forward) that reaches `target` from
// the branch at `pc`: 0x38 reaches pc - 30 .. pc, 0x39 pc + 4 .. pc + 34, even distances only.
// Returns false when neither does.
constexpr bool ShortBranch(uint32_t pc, uint32_t target, uint8_t& opcode, unsigned& distance) {
  const int32_t d = static_cast<int32_t>(target - pc);
  if (d % 2 != 0) return false;
  if (d <= 0 && d >= -30) {
    opcode = ShortBranchOpcode(false);
    distance = static_cast<unsigned>(-d / 2);
    return true;
  }
  if (d >= 4 && d <= 34) {
    opcode = ShortBranchOpcode(true);
    distance = static_cast<unsigned>((d - 4) / 2);
    return true;
  }
  return false;
}

}  // namespace zek::as
