// The translator's frontend: machine instructions decoded into a small description of what each
// does, and the superblock that starts at an address. Everything the backend cannot emit exactly
// decodes as Unsupported and stays with the interpreter.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/machine.h"

namespace zek::jit {

enum class Op : uint8_t {
  Unsupported,
  Nop,       // undefined opcodes
  Mov,       // R[H] = R[L]
  Xchg,      // R[H] <-> R[L]
  ReadSys,   // R[H] = S[L]
  WriteSys,  // S[H] = R[L]
  ReadExt,   // R[H] = X[L]
  WriteExt,  // X[H] = R[L]
  Load,      // R[H] = width bytes at R[L] + imm, sign- or zero-extended
  Store,     // width bytes at R[L] + imm = R[H]
  Alu,       // R[dst] op= R[src] | imm | word at R[L] + imm (k = AluOp)
  SmallAdd,  // R[L] += value
  Product,   // R[L]:R[H] = R[H] * R[L]
  Order,     // unsigned order of R[H], R[L]
  BitOp,     // selector operation k (8..13) on R[L] with the constant count imm
  MoveImm,   // R[L] = imm when cond holds
  Mix,       // weighted byte mix of R[H] and R[L] into R[H] (k = kBmix or kBmixc)
  Jump,      // to target when cond holds
  Call,      // push next, to target when cond holds
  Return,    // to word at S0 when cond holds
};

// Register slots of a block: R0..R15, then the stack pointer and the two counters.
inline constexpr unsigned kSlotS0 = 16;
inline constexpr unsigned kSlotS14 = 17;
inline constexpr unsigned kSlotS15 = 18;
inline constexpr unsigned kSlots = 19;

struct Insn {
  uint32_t pc = 0;
  uint32_t next = 0;  // pc + length
  Op op = Op::Unsupported;
  uint8_t opcode = 0;
  uint8_t h = 0, l = 0;
  uint8_t k = 0;        // AluOp, selector operation, or access width (1, 2, 4)
  uint8_t cond = 0;     // condition byte; basic conditions as 0x0K
  bool sign = false;    // Load: sign-extend
  bool imm = false;     // Alu: the source is `value`
  bool mem = false;     // Alu: the source is the word at R[L] + value
  bool live = false;    // the immediate is read from machine memory as the code runs
  uint32_t value = 0;   // immediate, displacement, constant or count
  uint32_t target = 0;  // Jump, Call
  uint32_t slots = 0;   // register slots read or written (bit per slot)

  uint32_t length() const;
};

// Decodes the instruction at pc (its bytes must lie within the buffer).
Insn Decode(const MachineState& m, uint32_t pc);

// Whether the instruction ends a superblock after itself: transfers that always leave.
bool EndsBlock(const Insn& insn);

// Whether the instruction's immediate, its bytes [pc + 2, next), is a plain operand that
// translated code can read from machine memory as it runs: nothing in the code emitted for it, or
// for any other instruction, depends on its value (the immediate forms of the AluOps, constant
// loads). A store into such bytes need not drop the translation.
bool PlainImmediate(const Insn& insn);

inline constexpr unsigned kMaxBlockInsns = 64;
inline constexpr unsigned kHostSlots = 9;  // guest slots a block can keep in host registers

// The superblock from `start`: translatable instructions following the fall-through past
// conditional branches, up to an unconditional transfer (unless a jump of the block lands right
// after it), an instruction not handled, the length
// cap, the register budget or an address of `breaks` (ascending) after the first. Empty when the
// first instruction is not handled. The instructions at an address of `live` (ascending) whose
// immediate is plain read it from memory.
std::vector<Insn> PlanBlock(const MachineState& m, uint32_t start,
                            std::span<const uint32_t> breaks = {},
                            std::span<const uint32_t> live = {});

// The number of instructions the interpreter should run from pc: up to and including the next
// transfer, at most kMaxBlockInsns.
uint32_t ChunkLength(const MachineState& m, uint32_t pc);

}  // namespace zek::jit
