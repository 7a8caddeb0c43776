/*
 * Turns the bytes at a machine address into an Insn and strings Insns into the block the backend
 * emits. Decode splits out the opcode, register nibbles and immediate, then hands over by opcode
 * family to a helper that fills in the operation and its slots. A path that leaves early keeps op
 * at Unsupported, and that ends the block in PlanBlock. The slot masks must name each register
 * slot the emitters touch, since host registers are assigned from them.
 */
#include "jit/decode.h"

#include <algorithm>
#include <bit>

#include "core/bytes.h"
#include "exec/alu.h"
#include "exec/branch.h"
#include "exec/packed.h"
#include "exec/shift_stack.h"
#include "isa/isa.h"

namespace zek::jit {

namespace {

// System registers other than these three give an empty mask and so take nothing from the block's
// register budget.
uint32_t SlotOfSystem(unsigned s) {
  if (s == kSP) return 1u << kSlotS0;
  if (s == kCounterA) return 1u << kSlotS14;
  if (s == kCounterB) return 1u << kSlotS15;
  return 0;
}

// The counters a condition byte decrements.
uint32_t SlotsOfCondition(uint8_t cond) {
  const unsigned a = cond >> 4, b = cond & 15u;
  // With a 1 in either nibble the condition never holds, and Emitter::Condition jumps away before
  // decrementing a counter, so no slot is needed.
  if (a == 1 || b == 1) return 0;
  uint32_t slots = 0;
  if (a == 8 || b == 8) slots |= 1u << kSlotS14;
  if (a == 9 || b == 9) slots |= 1u << kSlotS15;
  return slots;
}

uint32_t Reg(unsigned r) {
  return 1u << r;
}

void DecodeTransfer(Insn& i) {
  switch (i.opcode) {
    case 0x00:
      i.op = Op::Mov;
      i.slots = Reg(i.h) | Reg(i.l);
      break;
    case 0x01:
      i.op = Op::Xchg;
      i.slots = Reg(i.h) | Reg(i.l);
      break;
    case 0x04:
      i.op = Op::ReadSys;
      i.slots = Reg(i.h) | SlotOfSystem(i.l);
      break;
    case 0x05:
      i.op = Op::WriteSys;
      i.slots = Reg(i.l) | SlotOfSystem(i.h);
      break;
    case 0x06:
      i.op = Op::ReadExt;
      i.slots = Reg(i.h);
      break;
    case 0x07:
      i.op = Op::WriteExt;
      i.slots = Reg(i.l);
      break;
    default: break;  // the exchange with memory stays with the interpreter
  }
}

void DecodeMemory(Insn& i) {
  if (i.opcode & 8u) return;  // the second window
  // Indexed by the opcode's low three bits. Kinds 4 to 6 store; 3 and 7 are the sign-extending
  // loads, of 1 and 2 bytes.
  static constexpr uint8_t kWidth[8] = {4, 1, 2, 1, 4, 1, 2, 2};
  const unsigned kind = i.opcode & 7u;
  i.op = (kind >= 4 && kind <= 6) ? Op::Store : Op::Load;
  i.k = kWidth[kind];
  i.sign = kind == 3 || kind == 7;
  i.slots = Reg(i.h) | Reg(i.l);
}

void DecodeAlu(Insn& i) {
  // Register and memory forms share one numbering: 0x13 and 0x53 both reduce to 0x13, less 0x10 is
  // 3, halved gives operation 1.
  const unsigned k = ((i.opcode & 0x3Fu) - 0x10u) >> 1;
  const bool memory = i.opcode >= 0x40;
  if (k == kDiv) return;
  if (memory && (i.opcode & 1u) == 0) return;  // memory destination
  i.op = Op::Alu;
  i.k = static_cast<uint8_t>(k);
  i.mem = memory;
  i.slots = Reg(i.h) | Reg(i.l);
}

void DecodeBranch(Insn& i, uint32_t limit) {
  using branch_detail::Target;
  const branch_detail::Shape shape = branch_detail::ShapeOf(i.opcode);
  const uint32_t p = i.pc;
  if (shape.target == Target::Pointer) return;
  if (i.length() == 2 && (shape.target == Target::Absolute || shape.target == Target::Relative))
    return;  // targets in registers
  switch (shape.target) {
    // Unsigned arithmetic: from p = 4 with L = 5 this wraps to 0xFFFFFFFA, which the limit test
    // below sees as a very high address.
    case Target::ShortBack: i.target = p - 2 * i.l; break;
    case Target::ShortForward: i.target = p + 4 + 2 * i.l; break;
    // Decode sign-extended the 16-bit value, so the short form masks it back: 0x8000 arrives as
    // 0xFFFF8000 and becomes 0x8000. Relative targets need the sign and keep it.
    case Target::Absolute: i.target = i.next - p == 4 ? i.value & 0xFFFFu : i.value; break;
    case Target::Relative: i.target = p + i.value; break;
    case Target::Pointer: return;
  }
  // A target beyond the limit always faults; the interpreter does that.
  if (i.target > limit) return;
  i.cond = static_cast<uint8_t>(shape.conditionByte ? (i.h << 4 | i.l) : i.h);
  i.op = shape.call ? Op::Call : Op::Jump;
  i.slots = SlotsOfCondition(i.cond) | (shape.call ? 1u << kSlotS0 : 0u);
}

}  // namespace

uint32_t Insn::length() const {
  return next - pc;
}

Insn Decode(const MachineState& m, uint32_t pc) {
  Insn i;
  i.pc = pc;
  // The Insn returned here has next 0, so its length() is meaningless; check op first.
  if (pc > m.limit + 16) return i;
  const uint8_t* p = m.memory + pc;
  i.opcode = p[1];
  i.h = static_cast<uint8_t>(p[0] >> 4);
  i.l = static_cast<uint8_t>(p[0] & 15u);
  const OpInfo& info = kOpTable[i.opcode];
  i.next = pc + OpLength(i.opcode);
  if (info.length == 6) {
    i.value = Load32(p + 2);
  } else if (info.length == 4) {
    i.value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(Load16(p + 2))));
  }
  switch (info.family) {
    case Family::Undefined: i.op = Op::Nop; break;
    case Family::Transfer: DecodeTransfer(i); break;
    case Family::Memory: DecodeMemory(i); break;
    case Family::Alu: DecodeAlu(i); break;
    case Family::AluImm: {
      // Selectors above kDiv act as an add.
      const unsigned k = i.h <= kDiv ? unsigned{i.h} : unsigned{kAdd};
      if (k == kDiv) break;
      i.op = Op::Alu;
      i.k = static_cast<uint8_t>(k);
      i.imm = true;
      i.slots = Reg(i.l);
      break;
    }
    case Family::SmallAdd:
      if (i.opcode != 0x2D) break;  // memory forms
      i.op = Op::SmallAdd;
      i.value = static_cast<uint32_t>(kSmallConstants[i.h]);
      i.slots = Reg(i.l);
      break;
    case Family::Packed: {
      const unsigned k = (i.opcode - 0x11u) >> 1;
      if (k != kBmix && k != kBmixc) break;
      i.op = Op::Mix;
      i.k = static_cast<uint8_t>(k);
      i.slots = Reg(i.h) | Reg(i.l);
      break;
    }
    case Family::Product:
      i.op = Op::Product;
      i.slots = Reg(i.h) | Reg(i.l);
      break;
    case Family::Order:
      i.op = Op::Order;
      i.slots = Reg(i.h) | Reg(i.l);
      break;
    case Family::Selector:
      // The backend needs the count while translating, as it selects the code and flags emitted.
      if (i.h < kCneg || i.h > kRor) break;  // stack operations, rotates through carry
      i.op = Op::BitOp;
      i.k = i.h;
      if (i.opcode == 0x69) i.value = 1;
      i.slots = Reg(i.l);
      break;
    case Family::Move:
      i.op = Op::MoveImm;
      i.cond = i.h;
      i.slots = Reg(i.l) | SlotsOfCondition(i.cond);
      break;
    case Family::Branch: DecodeBranch(i, m.limit); break;
    case Family::Return:
      i.op = Op::Return;
      i.cond = static_cast<uint8_t>(i.h << 4 | i.l);
      i.slots = (1u << kSlotS0) | SlotsOfCondition(i.cond);
      break;
    default: break;
  }
  return i;
}

bool EndsBlock(const Insn& insn) {
  switch (insn.op) {
    case Op::Jump:
    case Op::Call:
    case Op::Return: return insn.cond == 0x00;
    default: return false;
  }
}

bool PlainImmediate(const Insn& insn) {
  // Displacements, shift counts and branch targets do not qualify: the backend builds them into
  // the code it emits.
  if (insn.length() < 4) return false;
  return (insn.op == Op::Alu && insn.imm) || insn.op == Op::MoveImm;
}

std::vector<Insn> PlanBlock(const MachineState& m, uint32_t start, std::span<const uint32_t> breaks,
                            std::span<const uint32_t> live) {
  std::vector<Insn> insns;
  uint32_t slots = 0;
  uint32_t pc = start;
  while (insns.size() < kMaxBlockInsns && pc <= m.limit) {
    // The start is exempt, or a block beginning at a break would be empty.
    if (pc != start && std::binary_search(breaks.begin(), breaks.end(), pc)) break;
    Insn insn = Decode(m, pc);
    if (insn.op == Op::Unsupported) break;
    insn.live = PlainImmediate(insn) && std::binary_search(live.begin(), live.end(), pc);
    // Counts distinct slots, so reused registers are free: with 8 taken, one new register fits and
    // two do not. The Emitter constructor hands out its pool without a bounds check and relies on
    // this limit.
    if (std::popcount(slots | insn.slots) > static_cast<int>(kHostSlots)) break;
    slots |= insn.slots;
    insns.push_back(insn);
    // Past a transfer that always leaves only when a jump before it lands right after it: the
    // out-of-line end of a loop (a return or jump back, then the code a branch skips to) stays
    // in the block instead of leaving through two exits every pass.
    if (EndsBlock(insn)) {
      const auto lands = [&](const Insn& j) { return j.op == Op::Jump && j.target == insn.next; };
      if (!std::any_of(insns.begin(), insns.end(), lands)) break;
    }
    pc = insn.next;
  }
  return insns;
}

// Looks only at opcode families, so instructions the translator cannot handle count too.
// Conditional transfers also end the run, and the result is at least 1, even for a pc out of
// range.
uint32_t ChunkLength(const MachineState& m, uint32_t pc) {
  uint32_t n = 0;
  while (n < kMaxBlockInsns) {
    ++n;
    if (pc > m.limit + 16) break;
    const uint8_t op = m.memory[pc + 1];
    const Family f = kOpTable[op].family;
    if (f == Family::Branch || f == Family::Return || f == Family::Trap || f == Family::Halt) break;
    pc += OpLength(op);
  }
  return n;
}

}  // namespace zek::jit
