// The translator's backend: the state of emitting one superblock, shared by the emitters of each
// family (one function per family, in emit_*.cpp).
//
// Register conventions inside translated code: rbx the machine state, r15 machine memory, r14
// the counting register (see Counting), eax and edx scratch; S1 is the word at [rsp] with its
// current flag byte in cl (exact at every instruction boundary; [rsp + 1] only at exits and S1
// transfers). The guest registers a block uses live in the other nine host registers from its
// entry to its exits.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include <xbyak/xbyak.h>

#include "core/machine.h"
#include "jit/code_cache.h"
#include "jit/decode.h"

namespace zek::jit {

// What translated code counts, by the policy of the runs it is made for. Only runs under a budget
// count instructions; the others pay nothing per loop pass but a look at the stop request where
// one can come.
enum class Counting : uint8_t {
  Budget,  // r14: instructions still allowed minus those the block has yet to run
  Stop,    // r14: the stop request's address, looked at on every backward or indirect transfer
  None,    // nothing can end the run but the program; r14 unused
};

struct Emitter {
  Xbyak::CodeGenerator& g;
  const MachineState& m;
  const std::vector<Insn>& insns;
  const Counting counting;
  std::array<int, kSlots> host{};  // host register index of each slot, or -1
  std::vector<Xbyak::Label> at;    // the start of each instruction
  std::vector<bool> deadFlags;     // flags no exit or reader can see: the record is left out
  std::vector<bool> jumpedTo;      // an in-block jump reaches instruction j
  size_t index = 0;                // the instruction being emitted
  uint8_t hostFlags = 0;           // the flags (kCF, kOF, kZF) the host holds as the machine's
  uint8_t hostIn = 0;              // those valid as the current instruction starts

  struct Stub {
    Xbyak::Label label;
    uint32_t pc;
    uint32_t refund;  // instructions counted for the block but not run
    uint32_t code;
    bool dynamic;             // pc in edx
    bool backward;            // a transfer to its own address or lower (a loop may close here)
    uint8_t* site = nullptr;  // a direct exit's chaining jump, once emitted
  };
  std::deque<Stub> stubs;

  // A store whose granule holds translated code: the exact test of its bytes, out of line.
  struct ExactStore {
    Xbyak::Label label, back;
    Xbyak::Label* interpret;  // where the store goes when it touches translated bytes
    uint32_t size;
  };
  std::deque<ExactStore> exactStores;

  Emitter(Xbyak::CodeGenerator& gen, const MachineState& machine, const std::vector<Insn>& list,
          Counting counting);

  const Insn& insn() const { return insns[index]; }
  uint32_t count() const { return static_cast<uint32_t>(insns.size()); }

  // The guest register of a slot, as a host register.
  Xbyak::Reg32 Slot(unsigned slot) const;
  Xbyak::Reg64 Slot64(unsigned slot) const;
  Xbyak::Reg32 R(unsigned r) const { return Slot(r); }
  Xbyak::Reg8 R8(unsigned r) const;
  Xbyak::Reg16 R16(unsigned r) const;

  // An exit to the dispatcher: stores the registers, returns the unspent count and leaves with
  // `code` at pc. Stubs are emitted after the block's code. A direct exit with kExitNext passes
  // a 5-byte jump first, pointed at the block at pc once there is one (chaining); a dynamic one
  // tries the lookup table first. In stoppable code a backward or dynamic exit goes on to the
  // dispatcher instead when a stop is requested.
  Xbyak::Label& ExitTo(uint32_t pc, uint32_t refund, uint32_t code);
  // The same with the PC in edx.
  Xbyak::Label& ExitDynamic(uint32_t refund);
  // Before the current instruction runs: the interpreter takes over at it.
  Xbyak::Label& Interpret() {
    return ExitTo(insn().pc, count() - static_cast<uint32_t>(index), kExitInterpret);
  }

  // edx = the address R[L] + disp, checked against the limit (a failed check leaves for the
  // interpreter, which faults exactly). On guarded memory there is no check: the access marked
  // next with Access() faults instead, and the fault resumes at the same exit.
  void Address(unsigned l, uint32_t disp);
  // Guarded memory: the next host instruction is the current instruction's access through edx,
  // its first effect; a fault there leaves for the interpreter at this instruction.
  void Access();
  // Leaves for the interpreter when edx is above the limit; on guarded memory only marks the
  // exit for the next Access().
  void CheckLimit();

  const bool guarded;  // the block runs on guarded memory
  struct Site {
    size_t at;             // host offset from the block's start
    Xbyak::Label* resume;  // the instruction's exit to the interpreter
  };
  std::vector<Site> sites;
  Xbyak::Label* pendingSite = nullptr;
  // Leaves for the interpreter when the `size`-byte store at edx touches translated code.
  void CheckCodeMap(uint32_t size);

  // The new flag byte from the host's flags after an operation, installed as S1's current byte
  // with the old one moved to the previous byte.
  void RecordArith();       // add, adc, sub, sbb, cmp: every flag, OF into bit 3
  void RecordLogic();       // and, or, xor, test, shifts: AF 0, no OF
  void RecordNoOverflow();  // small-constant add, negate: AF and CF as computed, no OF
  void RecordMul(const Xbyak::Reg32& result);  // imul: CF = OF = overflow, SF ZF PF of result
  void RecordConstant(uint8_t byte);           // a byte known when translating
  void RecordConstantWithCarry(uint8_t byte);  // that byte with the host's CF
  bool RecordDead() const { return deadFlags[index]; }

  // S1's previous flag byte; a record's last step (the current byte becomes the previous one, the
  // new one goes to ecx); S1's word made whole (at exits and S1 reads).
  Xbyak::Address PreviousFlags() const;
  void Install(const Xbyak::Operand& byte);
  void StoreCurrentFlags();

  // Falls through when the condition byte holds (decrementing its counters), else jumps to `no`.
  // `valid`: the current flags the host's flags still hold (hostIn, where nothing came between).
  // With `yes`, jumps there when the condition holds and falls through to `no`'s place else.
  void Condition(uint8_t cond, Xbyak::Label& no, uint8_t valid = 0, Xbyak::Label* yes = nullptr);
  Xbyak::Label* DirectTarget(uint32_t target);
  // The path of a taken transfer to a known target.
  void Transfer(uint32_t target);
  // Stoppable code: jumps to `to` when a stop is requested (host flags change).
  void CheckStop(Xbyak::Label& to);

  void EmitBlock();
};

// A place in the cache (where code runs) as the code being written addresses it: code is written
// through the cache's writable view, and jumps and rip-relative operands are measured from there.
inline const void* Near(const void* at) {
  return Writable(at);
}

// Offset of a field of gMachine from its start (the same in every MachineState), as Xbyak takes
// displacements.
size_t StateOffset(const void* field);

// A signed displacement as Xbyak takes it.
inline size_t Disp(int64_t d) {
  return static_cast<size_t>(d);
}

// One per family.
bool EmitTransfer(Emitter& e);
bool EmitMemory(Emitter& e);
bool EmitAlu(Emitter& e);
bool EmitBitOp(Emitter& e);
bool EmitBranch(Emitter& e);
bool EmitMix(Emitter& e);

// Scratch space of translated code on the host stack, beside S1's word (see code_cache.h).
inline constexpr int kScratch = 8;  // [rsp + 8] .. [rsp + 23]
// If-conversion of the jump at j over the one instruction after it, where that is possible.
bool CanSelect(const Emitter& e, size_t j);
void EmitSelect(Emitter& e);

}  // namespace zek::jit
