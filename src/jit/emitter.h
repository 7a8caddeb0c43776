// The translator's backend: the state of emitting one superblock, shared by the emitters of each
// family (one function per family, in emit_*.cpp).
//
// Register conventions inside translated code: rbx the machine state, r15 machine memory, r14
// the counting register (see Counting), eax and edx scratch; S1 is the word at [rsp] with its
// current flag byte in cl where it is built ([rsp + 1] only at exits and S1 transfers; see
// emit_flags.cpp for where it is not, and for ch). The guest registers a block uses live in the
// other nine host registers from its entry to its exits.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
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

// Where one of S1's two flag bytes is while translated code runs. A producer whose byte nothing
// reads soon leaves it unbuilt (Def): its operands are still in registers, so the byte is
// computed again from them where something needs it, mostly in the exit stubs.
struct FlagSource {
  enum Where : uint8_t {
    Dead,  // nothing can see it before it is replaced
    Cl,    // in cl
    Mem,   // in [rsp] (the previous byte's place)
    Def,   // not built: producer k's operands are still in their registers
  };
  Where where = Cl;
  uint8_t k = 0;
  int16_t origin = -1;  // a loop head whose entry state this byte is (finding loop states)
  // Def: where an operand register (the first, the second) was saved before it changed, or -1.
  int8_t saved[2] = {-1, -1};
  bool before = false;  // the first operand was saved before the producer ran (not after)
  bool operator==(const FlagSource& o) const {
    return where == o.where && (where != Def || (k == o.k && saved[0] == o.saved[0] &&
                                                 saved[1] == o.saved[1] && before == o.before));
  }
};

struct FlagBytes {
  FlagSource cur{FlagSource::Cl}, prev{FlagSource::Mem};
  bool operator==(const FlagBytes& o) const { return cur == o.cur && prev == o.prev; }
};

// S1's bytes as the translator knows them at one point of the code. Inside a loop whose head
// takes one state on entry and another from its own back edge, ch says which (1: `looped`), and
// code that needs the bytes tests it.
struct FlagState {
  FlagBytes entered, looped;
  bool split = false;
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
  std::vector<bool> backwardTo;    // ... one at or after it: a loop starts there
  // Which of S1's bytes something can still see before and after each instruction.
  struct Live {
    bool cur = true, prev = true;
  };
  std::vector<Live> liveBefore, liveAfter;
  std::vector<bool> defer;  // the producer's record is not built where it runs
  FlagState flags;          // as the current instruction starts
  // Loop heads whose back edge brings S1's bytes unbuilt, with that state; found by a first
  // emission (`finding`), whose code is thrown away, and used by the second.
  std::vector<std::optional<FlagBytes>> loopState;
  std::vector<std::optional<FlagBytes>> found;  // by the first emission, at the heads
  std::vector<bool> loopHead;  // reached by one back edge and the fall-through only
  bool finding = false;
  bool dry = false;       // walking the block for its loop states: no code
  bool failed = false;    // the emission met a state it cannot keep exact: do not use the code
  size_t index = 0;       // the instruction being emitted
  uint8_t hostFlags = 0;  // the flags (kCF, kOF, kZF) the host holds as the machine's
  uint8_t hostIn = 0;     // those valid as the current instruction starts

  struct Stub {
    Xbyak::Label label;
    uint32_t pc;
    uint32_t refund;  // instructions counted for the block but not run
    uint32_t code;
    bool dynamic;             // pc in edx
    bool backward;            // a transfer to its own address or lower (a loop may close here)
    uint8_t* site = nullptr;  // a direct exit's chaining jump, once emitted
    FlagState flags;          // S1's bytes where the exit is taken
  };
  std::deque<Stub> stubs;

  // A store whose granule holds translated code: the exact test of its bytes, out of line.
  struct ExactStore {
    Xbyak::Label below, back;
    Xbyak::Label* interpret;  // where the store goes when it touches translated bytes
    uint32_t size;
  };
  std::deque<ExactStore> exactStores;

  Emitter(Xbyak::CodeGenerator& gen, const MachineState& machine, const std::vector<Insn>& list,
          Counting counting, std::vector<std::optional<FlagBytes>> loops = {},
          bool finding = false);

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
  // The record is neither dead nor deferred: the emitter builds it.
  bool RecordBuilt() const { return !deadFlags[index] && !defer[index]; }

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

  // S1's bytes as instructions need them (emit_flags.cpp): the analysis over the block, the
  // state before and after each instruction, and building the bytes wherever they are needed.
  void PlanFlags();
  void FlagsAtJoin();  // before the label of instruction `index`, on the fall-through path
  void FlagsBefore();  // as instruction `index` starts
  void FlagsAfter();   // once it is emitted
  // The first walk (`finding`): the states the loops' back edges bring, into `found`, with no
  // code emitted.
  void FindLoopStates();
  // Builds the bytes asked for (when something can see them) in their places; true when it
  // emitted code (the host's flags are then gone).
  bool Settle(bool cur, bool prev);
  void BuildAll(const FlagState& s);  // an exit's: both bytes, whatever the state
  uint32_t Unsaved(const FlagSource& b) const;
  int FreeSlot() const;    // a place no unbuilt byte uses, or -1
  std::vector<int> spare;  // host registers of the pool no slot takes
  int SpareCount() const;
  int SlotCount() const;
  bool SavedInRegister(int slot) const;
  Xbyak::Reg32 SavedRegister(int slot) const;
  Xbyak::Address SavedAt(int slot) const;
  void SaveTo(int slot, const Xbyak::Reg32& from);
  int pendingSlot = -1;  // the current producer's saved operand or carry
  void KeepOperands(uint32_t writes);

  // False when the code must not be used (see `failed`).
  bool EmitBlock();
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

// Whether a loop of the block may keep its flag bytes unbuilt across its back edge (two
// producers that can leave them unbuilt, at a head nothing else jumps to): only then is the block
// emitted a first time to find that state.
bool LoopsMayKeepFlags(const std::vector<Insn>& insns);

// The flag byte of the host's flags into ah, as a record would make it: an add, subtraction or
// compare with OF in bit 3 (al is overwritten), or a logic operation's without AF.
void FlagByteInAh(Xbyak::CodeGenerator& g, bool arith);

// One per family.
bool EmitTransfer(Emitter& e);
bool EmitMemory(Emitter& e);
bool EmitAlu(Emitter& e);
bool EmitBitOp(Emitter& e);
bool EmitBranch(Emitter& e);
bool EmitMix(Emitter& e);

// Translated code's frame on the host stack (see code_cache.h): S1's word at [rsp], the
// if-conversion's byte at [rsp + 4], scratch space for one
// instruction at [rsp + 8] .. [rsp + 23], the operands kept for unbuilt flag bytes, and the
// code-end bound (see code_cache.h).
inline constexpr int kScratch = 8;
inline constexpr int kSaved = 24;  // kSavedSlots words
inline constexpr int kSavedSlots = (kCodeEnd - kSaved) / 4;
// If-conversion of the jump at j over the one instruction after it, where that is possible.
bool CanSelect(const Emitter& e, size_t j);
void EmitSelect(Emitter& e);

}  // namespace zek::jit
