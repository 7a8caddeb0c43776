// Compile-time view of the instruction set, built from opcodes.inc and subops.inc.
#pragma once

#include <array>
#include <cstddef>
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

// How the fast loop's dispatch table reaches an opcode: one handler for every operand byte, one
// per H field, or one per condition byte 0..15 and a general one.
enum class Dispatch : uint8_t { One, PerH, PerByte };

struct OpInfo {
  uint8_t opcode;  // the row's own opcode, equal to its index
  uint8_t length;  // 2, 4 or 6; 0 for the halt
  Family family;
  Form form;
  Dispatch dispatch;
  std::string_view mnemonic;  // empty where H chooses the operation
  std::string_view what;
};

// clang-format off
#define ZEK_OP(code, len, fam, form, dispatch, mnem, what) +1
inline constexpr size_t kOpCount = 0
#include "isa/opcodes.inc"
    ;
#undef ZEK_OP

inline constexpr std::array<OpInfo, kOpCount> kOpTable = {{
#define ZEK_OP(code, len, fam, form, dispatch, mnem, what) \
  {code, len, Family::fam, Form::form, Dispatch::dispatch, mnem, what},
#include "isa/opcodes.inc"
#undef ZEK_OP
}};
// clang-format on

constexpr bool OpcodesInOrder() {
  for (size_t i = 0; i < kOpTable.size(); ++i) {
    if (kOpTable[i].opcode != i) return false;
  }
  return true;
}
static_assert(kOpCount == 256, "opcodes.inc has one row per opcode");
static_assert(OpcodesInOrder(), "row i of opcodes.inc must be opcode i");

// Instruction length; the halt counts as 2 for listing purposes.
constexpr unsigned OpLength(uint8_t opcode) {
  return kOpTable[opcode].length == 0 ? 2 : kOpTable[opcode].length;
}

constexpr unsigned ImmBytes(uint8_t opcode) {
  return OpLength(opcode) - 2;
}

constexpr unsigned CountFamily(Family family) {
  unsigned n = 0;
  for (const OpInfo& info : kOpTable) n += info.family == family;
  return n;
}

constexpr unsigned CountDispatch(Dispatch dispatch) {
  unsigned n = 0;
  for (const OpInfo& info : kOpTable) n += info.dispatch == dispatch;
  return n;
}

// The one opcode of a family in a form and length (2, 4 or 6), or -1 when there is none or more
// than one.
constexpr int OpcodeOf(Family family, Form form, unsigned length) {
  int found = -1;
  for (const OpInfo& info : kOpTable) {
    if (info.family != family || info.form != form || OpLength(info.opcode) != length) continue;
    if (found >= 0) return -1;
    found = info.opcode;
  }
  return found;
}

// The opcode's row in the map, its top two bits, which in most families choose the operand form:
// 0 registers, 1 through R[L] (for the traps: R0 cleared), 2 with an imm16, 3 with an imm32.
constexpr unsigned OpcodeRow(uint8_t opcode) {
  return opcode >> 6;
}

// The row of the forms with an immediate of an instruction length (4 or 6).
constexpr unsigned ImmediateRow(unsigned length) {
  return length == 4 ? 2 : 3;
}

// The one opcode of a family and form in a row of the map, or -1 when there is none or more than
// one.
constexpr int OpcodeAt(Family family, Form form, unsigned row) {
  int found = -1;
  for (const OpInfo& info : kOpTable) {
    if (info.family != family || info.form != form || OpcodeRow(info.opcode) != row) continue;
    if (found >= 0) return -1;
    found = info.opcode;
  }
  return found;
}

// The short branches: the lower opcode goes back, the other forward.
constexpr uint8_t ShortBranchOpcode(bool forward) {
  for (const OpInfo& info : kOpTable) {
    if (info.form == Form::ShortBranch)
      return static_cast<uint8_t>(info.opcode + (forward ? 1 : 0));
  }
  return 0;
}
static_assert(kOpTable[ShortBranchOpcode(true)].form == Form::ShortBranch);

// Operand forms whose instruction takes a condition (in H or as a whole condition byte).
constexpr bool TakesCondition(Form form) {
  return form == Form::ShortBranch || form == Form::CondReturn || form == Form::CondTarget ||
         form == Form::CondReg || form == Form::CondMem || form == Form::CondMove;
}

// Whether an instruction sets or tests the flags, reads or writes S1 (the S-bank transfers), or
// tests a counter: the families that record flags, and every conditional form.
constexpr bool TouchesFlags(uint8_t opcode) {
  const OpInfo& info = kOpTable[opcode];
  switch (info.family) {
    case Family::Alu:
    case Family::AluImm:
    case Family::SmallAdd:
    case Family::Shift:
    case Family::Selector: return true;
    default:
      return TakesCondition(info.form) || info.form == Form::RegSys || info.form == Form::SysReg;
  }
}

// Whether some instruction written with this mnemonic takes a condition.
constexpr bool MnemonicTakesCondition(std::string_view mnemonic) {
  for (const OpInfo& info : kOpTable) {
    if (info.mnemonic == mnemonic && TakesCondition(info.form)) return true;
  }
  return false;
}

struct NamedOp {
  std::string_view mnemonic;
  std::string_view what;
};

// Each sub-operation list sized by its rows, with a check that its index column counts 0, 1, ...
// clang-format off
#define ZEK_ALU_OP(k, m, w) +1
inline constexpr size_t kAluOpCount = 0
#include "isa/subops.inc"
    ;
#define ZEK_SELECTOR_OP(n, m, w) +1
inline constexpr size_t kSelectorOpCount = 0
#include "isa/subops.inc"
    ;
#define ZEK_PACKED_OP(k, m, w) +1
inline constexpr size_t kPackedOpCount = 0
#include "isa/subops.inc"
    ;
#define ZEK_CONDITION(n, m, w) +1
inline constexpr size_t kConditionCount = 0
#include "isa/subops.inc"
    ;
#define ZEK_PERM(op, h, pattern) +1
inline constexpr size_t kPermCount = 0
#include "isa/subops.inc"
    ;
#define ZEK_SMALL_CONSTANT(h, v) +1
inline constexpr size_t kSmallConstantCount = 0
#include "isa/subops.inc"
    ;

inline constexpr std::array<NamedOp, kAluOpCount> kAluOps = {{
#define ZEK_ALU_OP(k, m, w) {m, w},
#include "isa/subops.inc"
}};

inline constexpr std::array<NamedOp, kSelectorOpCount> kSelectorOps = {{
#define ZEK_SELECTOR_OP(n, m, w) {m, w},
#include "isa/subops.inc"
}};

inline constexpr std::array<NamedOp, kPackedOpCount> kPackedOps = {{
#define ZEK_PACKED_OP(k, m, w) {m, w},
#include "isa/subops.inc"
}};

inline constexpr std::array<NamedOp, kConditionCount> kConditions = {{
#define ZEK_CONDITION(n, m, w) {m, w},
#include "isa/subops.inc"
}};

// Pattern of result bytes 3..0; index 0..15 for 0x2E, 16..31 for 0x2F.
inline constexpr std::array<std::string_view, kPermCount> kPermPatterns = {{
#define ZEK_PERM(op, h, pattern) pattern,
#include "isa/subops.inc"
}};

inline constexpr std::array<int32_t, kSmallConstantCount> kSmallConstants = {{
#define ZEK_SMALL_CONSTANT(h, v) v,
#include "isa/subops.inc"
}};

namespace isa_detail {

// The index columns, in row order: each must equal its position (ZEK_PERM's 0x2F rows continue
// at 16).
inline constexpr unsigned kAluIndex[] = {
#define ZEK_ALU_OP(k, m, w) k,
#include "isa/subops.inc"
};
inline constexpr unsigned kSelectorIndex[] = {
#define ZEK_SELECTOR_OP(n, m, w) n,
#include "isa/subops.inc"
};
inline constexpr unsigned kPackedIndex[] = {
#define ZEK_PACKED_OP(k, m, w) k,
#include "isa/subops.inc"
};
inline constexpr unsigned kConditionIndex[] = {
#define ZEK_CONDITION(n, m, w) n,
#include "isa/subops.inc"
};
inline constexpr unsigned kPermIndex[] = {
#define ZEK_PERM(op, h, pattern) ((op) - 0x2Eu) * 16 + (h),
#include "isa/subops.inc"
};
inline constexpr unsigned kSmallConstantIndex[] = {
#define ZEK_SMALL_CONSTANT(h, v) h,
#include "isa/subops.inc"
};
// clang-format on

template <size_t N>
constexpr bool Counts(const unsigned (&index)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (index[i] != i) return false;
  }
  return true;
}

static_assert(Counts(kAluIndex) && Counts(kSelectorIndex) && Counts(kPackedIndex) &&
                  Counts(kConditionIndex) && Counts(kPermIndex) && Counts(kSmallConstantIndex),
              "an index column of subops.inc does not equal its row's position");

}  // namespace isa_detail

// The H field chooses among 16 selector operations, conditions and small constants, and 16
// rearrangements per opcode.
static_assert(kSelectorOps.size() == 16 && kConditions.size() == 16 &&
              kSmallConstants.size() == 16 && kPermPatterns.size() == 32);

}  // namespace zek
