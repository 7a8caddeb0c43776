// Compile-time view of the instruction set, built from opcodes.inc and subops.inc.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zek {

// clang-format off
enum class Family : uint8_t {
  Transfer, Memory, Branch, Return, Move, Trap, Alu, AluImm, SmallAdd, Product, Order,
  Shift, Selector, Packed, PackedImm, Shuffle, Undefined, Halt,
};

// Operand shapes, as the assembler writes them.
enum class Form : uint8_t {
  None,         // no operands
  RegReg,       // rH, rL
  RegMem,       // rH, [rL]
  RegSys,       // rH, sL
  SysReg,       // sH, rL
  RegExt,       // rH, xL
  ExtReg,       // xH, rL
  Mem,          // rH, [rL + disp]; opcode bit 3 selects the second window
  AluMemDst,    // [rL + disp], rH
  AluMemSrc,    // rH, [rL + disp]
  SmallConst,   // rL or [rL + disp], constant chosen by H
  Perm,         // rL, pattern chosen by H
  ShortBranch,  // condition H, distance L
  CondReturn,   // condition byte
  CondTarget,   // condition byte, imm target
  CondReg,      // condition H, rL
  CondMem,      // condition H, [rL + disp]
  CondMove,     // condition H, rL (, imm)
  Selector,     // operation H, rL or imm
  AluImm,       // operation H, rL, imm
  PackedImm,    // operation H, rL, imm
  Trap,         // trap number (, imm)
};
// clang-format on

struct OpInfo {
  uint8_t length;  // 2, 4 or 6; 0 for the halt
  Family family;
  Form form;
  std::string_view mnemonic;  // empty where H chooses the operation
  std::string_view what;
};

inline constexpr std::array<OpInfo, 256> kOpTable = {{
#define ZEK_OP(code, len, fam, form, mnem, what) {len, Family::fam, Form::form, mnem, what},
#include "isa/opcodes.inc"
#undef ZEK_OP
}};

// Instruction length; the halt counts as 2 for listing purposes.
constexpr unsigned OpLength(uint8_t opcode) {
  return kOpTable[opcode].length == 0 ? 2 : kOpTable[opcode].length;
}

constexpr unsigned ImmBytes(uint8_t opcode) {
  return OpLength(opcode) - 2;
}

struct NamedOp {
  std::string_view mnemonic;
  std::string_view what;
};

inline constexpr std::array<NamedOp, 11> kAluOps = {{
#define ZEK_ALU_OP(k, m, w) {m, w},
#include "isa/subops.inc"
}};

inline constexpr std::array<NamedOp, 16> kSelectorOps = {{
#define ZEK_SELECTOR_OP(n, m, w) {m, w},
#include "isa/subops.inc"
}};

inline constexpr std::array<NamedOp, 8> kPackedOps = {{
#define ZEK_PACKED_OP(k, m, w) {m, w},
#include "isa/subops.inc"
}};

inline constexpr std::array<NamedOp, 16> kConditions = {{
#define ZEK_CONDITION(n, m, w) {m, w},
#include "isa/subops.inc"
}};

// Pattern of result bytes 3..0; index 0..15 for 0x2E, 16..31 for 0x2F.
inline constexpr std::array<std::string_view, 32> kPermPatterns = {{
#define ZEK_PERM(op, h, pattern) pattern,
#include "isa/subops.inc"
}};

inline constexpr std::array<int32_t, 16> kSmallConstants = {{
#define ZEK_SMALL_CONSTANT(h, v) v,
#include "isa/subops.inc"
}};

}  // namespace zek
