// Block structure: register allocation, entry, exits and the pieces every family emitter uses.
#include <bit>

#include "exec/alu.h"
#include "exec/flags.h"
#include "jit/emitter.h"
#include "jit/guard.h"

namespace zek::jit {

namespace {

using namespace Xbyak::util;

// Host registers for guest slots, in the order slots are handed out.
constexpr int kPool[kHostSlots] = {
    Xbyak::Operand::RBP, Xbyak::Operand::RSI, Xbyak::Operand::RDI,
    Xbyak::Operand::R8,  Xbyak::Operand::R9,  Xbyak::Operand::R10,
    Xbyak::Operand::R11, Xbyak::Operand::R12, Xbyak::Operand::R13,
};

size_t Offset(const void* field) {
  return static_cast<size_t>(static_cast<const uint8_t*>(field) -
                             reinterpret_cast<const uint8_t*>(&gMachine));
}

size_t SlotOffset(unsigned slot) {
  if (slot < 16) return Offset(&gMachine.R[slot]);
  if (slot == kSlotS0) return Offset(&gMachine.S[kSP]);
  if (slot == kSlotS14) return Offset(&gMachine.S[kCounterA]);
  return Offset(&gMachine.S[kCounterB]);
}

}  // namespace

Emitter::Emitter(Xbyak::CodeGenerator& gen, const MachineState& machine,
                 const std::vector<Insn>& list, Counting mode,
                 std::vector<std::optional<FlagBytes>> loops, bool find)
    : g(gen),
      m(machine),
      insns(list),
      counting(mode),
      at(list.size()),
      deadFlags(list.size(), false),
      jumpedTo(list.size(), false),
      loopState(std::move(loops)),
      finding(find),
      guarded(UseGuard(machine)) {
  backwardTo.assign(list.size(), false);
  for (size_t j = 0; j < insns.size(); ++j) {
    const Insn& i = insns[j];
    if (i.op == Op::Jump) {
      for (size_t t = 0; t < insns.size(); ++t) {
        if (insns[t].pc != i.target) continue;
        jumpedTo[t] = true;
        if (t <= j) backwardTo[t] = true;
      }
    }
  }
  host.fill(-1);
  uint32_t used = 0;
  for (const Insn& i : insns) used |= i.slots;
  int next = 0;
  for (unsigned s = 0; s < kSlots; ++s) {
    if (used & (1u << s)) host[s] = kPool[next++];
  }
  for (int k = next; k < static_cast<int>(kHostSlots); ++k) spare.push_back(kPool[k]);
  PlanFlags();
}

Xbyak::Reg32 Emitter::Slot(unsigned slot) const {
  return Xbyak::Reg32(host[slot]);
}
Xbyak::Reg64 Emitter::Slot64(unsigned slot) const {
  return Xbyak::Reg64(host[slot]);
}
Xbyak::Reg8 Emitter::R8(unsigned r) const {
  return Xbyak::Reg8(host[r], true);
}
Xbyak::Reg16 Emitter::R16(unsigned r) const {
  return Xbyak::Reg16(host[r]);
}

size_t StateOffset(const void* field) {
  return Offset(field);
}

Xbyak::Label& Emitter::ExitTo(uint32_t pc, uint32_t refund, uint32_t code) {
  Stub& s = stubs.emplace_back();
  s.pc = pc;
  s.refund = refund;
  s.code = code;
  s.dynamic = false;
  s.backward = index < insns.size() && pc <= insn().pc;
  s.flags = flags;
  return s.label;
}

Xbyak::Label& Emitter::ExitDynamic(uint32_t refund) {
  Stub& s = stubs.emplace_back();
  s.pc = 0;
  s.refund = refund;
  s.code = kExitNext;
  s.dynamic = true;
  s.backward = false;
  s.flags = flags;
  return s.label;
}

void Emitter::Address(unsigned l, uint32_t disp) {
  if (disp == 0) {
    g.mov(edx, R(l));
  } else {
    g.lea(edx, g.ptr[Xbyak::Reg64(host[l]) + Disp(static_cast<int32_t>(disp))]);
  }
  CheckLimit();
}

void Emitter::CheckLimit() {
  if (guarded) {
    pendingSite = &Interpret();
    return;
  }
  g.cmp(edx, m.limit);
  g.ja(Interpret());
}

void Emitter::Access() {
  if (!pendingSite) return;
  sites.push_back({g.getSize(), pendingSite});
  pendingSite = nullptr;
}

// Three levels, each exact about what it says. A store at or above the code-end bound (kept in the
// frame) touches no translated byte: one compare is all that a store into data above the code
// pays. Below it, out of line, the code map, one byte per 64 bytes of machine memory, is non-zero
// where a translation (or the 3 bytes below one) lies; the store's first byte decides, as every
// store is at most 4 bytes. Behind that, the bitmap of translated bytes (one bit per machine byte,
// set exactly on the bytes of the valid translations) decides whether this store touches one: data
// beside hot code, another block's bytes once that block is no longer translated, or an immediate
// that translated code reads from memory, costs the store a dozen host instructions and never a
// trip through the interpreter. A per-granule list of translated spans would do as well but needs a
// search; the bitmap is one load for any layout and costs an eighth of machine memory in address
// space, zero until code is translated there.
void Emitter::CheckCodeMap(uint32_t size) {
  ExactStore& s = exactStores.emplace_back();
  s.interpret = &Interpret();
  s.size = size;
  g.cmp(edx, g.dword[rsp + kCodeEnd]);
  g.jb(s.below);
  g.L(s.back);
}

namespace {

// The store's bits: the 16 bits from the byte holding address edx's, shifted down by the
// address's place in that byte, hold its 1 to 4 bytes. A variable shift counts in cl, which holds
// the flag byte, so ecx and the address go to the scratch space meanwhile.
void EmitExactStore(Xbyak::CodeGenerator& g, Emitter::ExactStore& s) {
  g.L(s.below);
  g.mov(eax, edx);
  g.shr(eax, 6);
  g.add(rax, g.ptr[rip + Near(gCache.codeMap)]);
  g.cmp(g.byte[rax], 0);
  g.je(s.back);
  g.mov(g.dword[rsp + kScratch], ecx);
  g.mov(g.dword[rsp + kScratch + 4], edx);
  g.mov(ecx, edx);
  g.and_(ecx, 7);
  g.shr(edx, 3);
  g.add(rdx, g.ptr[rip + Near(gCache.codeBits)]);
  g.movzx(eax, g.word[rdx]);
  g.shr(eax, cl);
  g.mov(ecx, g.dword[rsp + kScratch]);
  g.mov(edx, g.dword[rsp + kScratch + 4]);
  g.test(eax, (1u << s.size) - 1);
  g.jnz(*s.interpret);
  g.jmp(s.back);
}

}  // namespace

// While translated code runs, S1 is the word at [rsp] with its current flag byte in ecx as well:
// a record stores the byte it replaces as the previous one and writes all of ecx, so no record
// waits for another (partial writes to one register would chain them all). The byte at
// [rsp + 1] is brought up to date only where S1 is read whole: exits and S1 transfers.
Xbyak::Address Emitter::PreviousFlags() const {
  return g.byte[rsp];
}

void Emitter::Install(const Xbyak::Operand& byte) {
  g.mov(PreviousFlags(), cl);
  if (byte.isREG(8)) {
    g.movzx(ecx, byte);
  } else {
    g.mov(ecx, byte);
  }
}

void FlagByteInAh(Xbyak::CodeGenerator& g, bool arith) {
  if (arith) {
    g.seto(al);
    g.lahf();
    g.shl(al, 3);
    g.or_(ah, al);
  } else {
    g.lahf();
    g.and_(ah, static_cast<uint8_t>(~kAF));
  }
}

void Emitter::StoreCurrentFlags() {
  g.mov(g.byte[rsp + 1], cl);
}

// Records keep the host's flags (no instruction in them writes flags but in RecordMul and the
// constant ones), so a reader right after the producer can branch on them. Each starts by
// writing all of eax: lahf and setcc write only parts of it.
void Emitter::RecordArith() {
  hostFlags = kCF | kOF | kZF;
  if (!RecordBuilt()) return;
  g.mov(eax, 0);
  g.seto(al);
  g.lahf();
  // OF into bit 3 (clear in lahf's byte): cl = ah + 8 * al; the upper bits of ecx are not used.
  g.movzx(edx, ah);
  g.mov(PreviousFlags(), cl);
  g.lea(ecx, g.ptr[rdx + rax * 8]);
}

void Emitter::RecordLogic() {
  hostFlags = kCF | kZF;
  if (!RecordBuilt()) return;
  g.mov(eax, 0);
  g.lahf();
  // AF cleared through a table, not an and, which would change the host's flags.
  g.movzx(edx, ah);
  g.lea(rax, g.ptr[rip + Near(gCache.withoutAF)]);
  g.mov(PreviousFlags(), cl);
  g.movzx(ecx, g.byte[rax + rdx]);
}

void Emitter::RecordNoOverflow() {
  hostFlags = kCF | kZF;
  if (!RecordBuilt()) return;
  g.mov(eax, 0);
  g.lahf();
  Install(ah);
}

void Emitter::RecordMul(const Xbyak::Reg32& result) {
  if (!RecordBuilt()) return;
  g.mov(eax, 0);
  g.seto(al);
  g.test(result, result);
  g.lahf();
  g.and_(ah, kSF | kZF | kPF | kOne);
  g.or_(ah, al);
  g.shl(al, 3);
  g.or_(ah, al);
  Install(ah);
}

void Emitter::RecordConstant(uint8_t byte) {
  g.mov(PreviousFlags(), cl);
  g.mov(ecx, byte);
}

void Emitter::RecordConstantWithCarry(uint8_t byte) {
  g.mov(eax, 0);
  g.setc(al);
  g.or_(al, byte);
  Install(eax);
}

void Emitter::Condition(uint8_t cond, Xbyak::Label& no, uint8_t valid, Xbyak::Label* yes) {
  const unsigned a = cond >> 4, b = cond & 15u;
  if (a == 1 || b == 1) {
    g.jmp(no);
    return;
  }
  // Counters first, each once, whatever the other test gives. The host's ZF tells whether the
  // counter decremented last reached 0 (`zeroOf`) until the next test.
  unsigned zeroOf = kSlots;
  if (a == 8 || b == 8) {
    g.dec(Slot(kSlotS14));
    valid = 0;
    zeroOf = kSlotS14;
  }
  if (a == 9 || b == 9) {
    g.dec(Slot(kSlotS15));
    valid = 0;
    zeroOf = kSlotS15;
  }
  const unsigned tests[2] = {a, b == a ? 0u : b};
  const size_t last = tests[1] != 0 ? 1 : 0;
  size_t t = 0;
  // Each test leaves for `no` when it fails; the last one, with `yes`, for `yes` when it holds.
  enum Jcc { kZ, kNZ, kC, kNC, kO, kNO };
  const auto fails = [&](Jcc j) {
    const bool inverse = yes && t == last;
    if (inverse) j = static_cast<Jcc>(j ^ 1);
    Xbyak::Label& to = inverse ? *yes : no;
    switch (j) {
      case kZ: g.jz(to); break;
      case kNZ: g.jnz(to); break;
      case kC: g.jc(to); break;
      case kNC: g.jnc(to); break;
      case kO: g.jo(to); break;
      case kNO: g.jno(to); break;
    }
  };
  // A basic condition on the current flags: on the host's flags while they are the machine's,
  // else on the byte.
  const auto current = [&](uint8_t flag, bool set) {
    if (valid & flag) {
      if (flag == kCF) {
        fails(set ? kNC : kC);
      } else if (flag == kOF) {
        fails(set ? kNO : kO);
      } else {
        fails(set ? kNZ : kZ);
      }
      return;
    }
    g.test(cl, flag);
    fails(set ? kZ : kNZ);
    valid = 0;
    zeroOf = kSlots;
  };
  const auto previous = [&](uint8_t flag, bool set) {
    g.test(PreviousFlags(), flag);
    fails(set ? kZ : kNZ);
    valid = 0;
    zeroOf = kSlots;
  };
  const auto counter = [&](unsigned slot) {
    if (zeroOf != slot) g.test(Slot(slot), Slot(slot));
    fails(kZ);
    valid = 0;
    zeroOf = kSlots;
  };
  for (t = 0; t < 2; ++t) {
    switch (tests[t]) {
      case 0: break;
      case 2: current(kCF, true); break;
      case 3: current(kCF, false); break;
      case 4: current(kOF, true); break;
      case 5: current(kOF, false); break;
      case 6: current(kZF, true); break;
      case 7: current(kZF, false); break;
      case 8: counter(kSlotS14); break;
      case 9: counter(kSlotS15); break;
      case 10: previous(kCF, true); break;
      case 11: previous(kCF, false); break;
      case 12: previous(kOF, true); break;
      case 13: previous(kOF, false); break;
      case 14: previous(kZF, true); break;
      case 15: previous(kZF, false); break;
      default: break;
    }
  }
}

// The label of the instruction a taken jump to `target` goes straight to, when it is in this
// block and the jump needs nothing on its way (no count, no look at a stop request).
Xbyak::Label* Emitter::DirectTarget(uint32_t target) {
  if (counting == Counting::Budget) return nullptr;
  for (size_t j = 0; j < insns.size(); ++j) {
    if (insns[j].pc != target) continue;
    if (j <= index && counting == Counting::Stop) return nullptr;
    return &at[j];
  }
  return nullptr;
}

void Emitter::CheckStop(Xbyak::Label& to) {
  g.cmp(g.byte[r14], 0);
  g.jne(to);
}

void Emitter::Transfer(uint32_t target) {
  const uint32_t n = count();
  const uint32_t i = static_cast<uint32_t>(index);
  for (uint32_t j = 0; j < n; ++j) {
    if (insns[j].pc != target) continue;
    if (j <= i) {
      // Back to an instruction of this block: a host loop, charged per pass where runs count,
      // and a way out at a stop request where one can come.
      if (counting == Counting::Budget) {
        g.sub(r14, i + 1 - j);
        g.jl(ExitTo(target, n - j, kExitFuel));
      } else if (counting == Counting::Stop) {
        g.cmp(g.byte[r14], 0);
        g.je(at[j]);
        g.jmp(ExitTo(target, 0, kExitStop));
        return;
      }
    } else if (j > i + 1 && counting == Counting::Budget) {
      g.add(r14, j - i - 1);  // the skipped instructions do not run
    }
    g.jmp(at[j]);
    return;
  }
  g.jmp(ExitTo(target, n - i - 1, kExitNext));
}

bool Emitter::EmitBlock() {
  g.setDefaultJmpNEAR(true);
  const uint32_t n = count();
  const bool counted = counting == Counting::Budget;
  Xbyak::Label noFuel;
  if (counted) {
    g.sub(r14, n);
    g.jl(noFuel);
  }
  for (unsigned s = 0; s < kSlots; ++s) {
    if (host[s] >= 0) g.mov(Slot(s), g.dword[rbx + SlotOffset(s)]);
  }
  for (index = 0; index < insns.size(); ++index) {
    if (jumpedTo[index]) FlagsAtJoin();
    // A loop's first instruction on a 32-byte boundary (the padding runs once per entry): where
    // a short loop falls among the front end's fetch blocks moves its speed by a fifth.
    if (backwardTo[index]) g.align(32);
    g.L(at[index]);
    hostIn = jumpedTo[index] ? 0 : hostFlags;
    hostFlags = 0;
    FlagsBefore();
    switch (insn().op) {
      case Op::Nop:
      case Op::Mov:
      case Op::Xchg:
      case Op::ReadSys:
      case Op::WriteSys:
      case Op::ReadExt:
      case Op::WriteExt:
      case Op::MoveImm: EmitTransfer(*this); break;
      case Op::Load:
      case Op::Store: EmitMemory(*this); break;
      case Op::Alu:
      case Op::SmallAdd:
      case Op::Product:
      case Op::Order: EmitAlu(*this); break;
      case Op::BitOp: EmitBitOp(*this); break;
      case Op::Mix: EmitMix(*this); break;
      case Op::Jump:
        if (CanSelect(*this, index)) {
          // The jump and the instruction it skips as one: no jump.
          EmitSelect(*this);
          ++index;
          g.L(at[index]);
          break;
        }
        EmitBranch(*this);
        break;
      case Op::Call:
      case Op::Return: EmitBranch(*this); break;
      case Op::Unsupported: break;
    }
    FlagsAfter();
  }
  if (!EndsBlock(insns.back())) g.jmp(ExitTo(insns.back().next, 0, kExitNext));
  for (ExactStore& s : exactStores) EmitExactStore(g, s);

  // Not enough allowance for the whole block: nothing has run or been loaded.
  if (counted) {
    g.L(noFuel);
    g.add(r14, n);
    g.mov(eax, insns.front().pc);
    g.mov(edx, kExitFuel);
    g.jmp(Near(gCache.exit));
  }

  for (Stub& s : stubs) {
    g.L(s.label);
    BuildAll(s.flags);
    if (counted && s.refund) g.add(r14, s.refund);
    for (unsigned slot = 0; slot < kSlots; ++slot) {
      if (host[slot] >= 0) g.mov(g.dword[rbx + SlotOffset(slot)], Slot(slot));
    }
    StoreCurrentFlags();
    // A loop can only close through a backward or dynamic transfer: a stop request is seen there.
    Xbyak::Label leave;
    const bool stoppable = counting == Counting::Stop && s.code == kExitNext;
    if (stoppable && (s.dynamic || s.backward)) CheckStop(leave);
    if (s.dynamic) {
      Xbyak::Label miss;
      g.mov(eax, edx);
      g.and_(eax, kLookupEntries - 1);
      g.shl(eax, 4);
      g.add(rax, g.ptr[rip + Near(gCache.lookup)]);
      g.cmp(g.dword[rax], edx);
      g.jne(miss);
      g.jmp(g.ptr[rax + 8]);
      g.L(miss);
      g.L(leave);
      g.mov(eax, edx);
    } else {
      if (s.code == kExitNext) {
        s.site = const_cast<uint8_t*>(g.getCurr()) - gCache.alias;
        g.db(0xE9);  // jmp rel32 to the next instruction until chained
        g.dd(0);
      }
      g.L(leave);
      g.mov(eax, s.pc);
    }
    g.mov(edx, s.code);
    g.jmp(Near(gCache.exit));
  }

  // The access sites, as addresses where the code runs, for the fault handler: only for code
  // that is used (an emission that failed is emitted again over it).
  if (!failed && !sites.empty()) {
    const auto alias = static_cast<uintptr_t>(gCache.alias);
    const uintptr_t start = reinterpret_cast<uintptr_t>(g.getCode()) - alias;
    std::vector<FaultSite> table;
    table.reserve(sites.size());
    for (const Site& s : sites) {
      table.push_back({start + s.at, reinterpret_cast<uintptr_t>(s.resume->getAddress()) - alias});
    }
    AddFaultSites(table.data(), table.size());
  }
  return !failed;
}

}  // namespace zek::jit
