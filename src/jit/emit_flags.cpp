// S1's two flag bytes in translated code: which of them anything can still see, and building
// them only where something does.
//
// Most producers' bytes are replaced before anything reads them, or are read only by the next
// branch, which tests the host's flags. A byte nothing can see is not built (Dead). A byte that
// only an exit could see is not built where it is made either (Def) when its producer's operands
// stay in their registers: the exit computes it again from them (an add's first operand is its
// result minus the second, a logic result gives its own flags), which costs nothing on the path
// that stays in translated code. Everything that reads S1 some other way gets both bytes built
// first (Settle).
//
// Loops: at an in-block jump target the bytes are built (the code there runs from more than one
// place). A loop head whose only jump comes from its own back edge is the exception when the
// back edge brings the bytes unbuilt: the head then has two states, the built one on entry and
// the back edge's, and ch (0 on entry, 1 from the back edge) says which where they are needed.
// The back edge's state is found by a walk over the block that emits no code.
#include <cstdint>

#include "exec/alu.h"
#include "exec/flags.h"
#include "exec/shift_stack.h"
#include "jit/emitter.h"

namespace zek::jit {

namespace {

using namespace Xbyak::util;

// The loop state is ch (0 on entry, 1 from the back edge): cl is the current flag byte, and
// nothing else uses the rest of ecx while the bytes are in two states (a built record writes all
// of ecx, and leaves one state). Written with mov, which keeps the host's flags for the branch
// after it; a register, not a byte in the frame: a store every pass beside the frame's other
// words slowed a copy loop by a third.

enum class Role {
  Transparent,  // neither reads nor changes S1 (it may leave before it does anything)
  Producer,     // makes a new current byte; the current one becomes the previous one
  Condition,    // reads flags to decide
  Other,        // reads or writes S1 some other way: both bytes are built first
};

Role RoleOf(const Insn& i) {
  switch (i.op) {
    case Op::SmallAdd:
    case Op::Alu:
    case Op::BitOp: return Role::Producer;
    case Op::Nop:
    case Op::Mov:
    case Op::Xchg:
    case Op::ReadExt:
    case Op::WriteExt:
    case Op::Product:
    case Op::Order:
    case Op::Mix:
    case Op::Load:
    case Op::Store: return Role::Transparent;
    case Op::ReadSys: return i.l == kFlags ? Role::Other : Role::Transparent;
    case Op::WriteSys: return i.h == kFlags ? Role::Other : Role::Transparent;
    case Op::MoveImm: return i.cond == 0 ? Role::Transparent : Role::Condition;
    case Op::Jump:
    case Op::Call:
    case Op::Return: return Role::Condition;
    default: return Role::Other;
  }
}

constexpr uint32_t Bit(unsigned slot) {
  return 1u << slot;
}

uint32_t SlotOfSystem(unsigned s) {
  return s == kSP         ? Bit(kSlotS0)
         : s == kCounterA ? Bit(kSlotS14)
         : s == kCounterB ? Bit(kSlotS15)
                          : 0;
}

uint32_t CounterSlots(uint8_t cond) {
  const unsigned a = cond >> 4, b = cond & 15u;
  return (a == 8 || b == 8 ? Bit(kSlotS14) : 0u) | (a == 9 || b == 9 ? Bit(kSlotS15) : 0u);
}

// The register slots an instruction may change.
uint32_t Writes(const Insn& i) {
  switch (i.op) {
    case Op::Nop:
    case Op::Store:
    case Op::WriteExt: return 0;
    case Op::Mov:
    case Op::ReadSys:
    case Op::ReadExt:
    case Op::Load:
    case Op::Mix: return Bit(i.h);
    case Op::Xchg:
    case Op::Product:
    case Op::Order: return Bit(i.h) | Bit(i.l);
    case Op::WriteSys: return SlotOfSystem(i.h);
    case Op::SmallAdd:
    case Op::BitOp: return Bit(i.l);
    case Op::MoveImm: return Bit(i.l) | CounterSlots(i.cond);
    case Op::Alu:
      if (i.k == kCmp || i.k == kTest) return 0;
      return Bit(i.imm ? i.l : i.h);
    case Op::Jump: return CounterSlots(i.cond);
    case Op::Call:
    case Op::Return: return Bit(kSlotS0) | CounterSlots(i.cond);
    default: return ~0u;
  }
}

// A shift by a constant count of 1..31: its flags are those of the result but for the carry out.
bool Shift(const Insn& i) {
  return i.op == Op::BitOp && (i.k == kSar || i.k == kShl || i.k == kShr) && i.value - 1u < 31u;
}

// Whether a producer's byte can be computed again from its operands, once its destination's old
// value is saved (multiply, r + r, r - r; see SavesFirst) and a shift's carry out (SavesCarry).
bool Deferrable(const Insn& i) {
  if (i.op == Op::SmallAdd || Shift(i)) return true;
  // A live immediate may be rewritten before an exit computes the byte again.
  if (i.op != Op::Alu || i.mem || i.live) return false;
  switch (i.k) {
    case kAdd:
    case kSub:
    case kMul:
    case kCmp:
    case kAnd:
    case kOr:
    case kXor:
    case kTest: return true;
    default: return false;
  }
}

// The producers whose first operand is gone once they ran, saved in the frame first.
bool SavesFirst(const Insn& i) {
  return i.op == Op::Alu && (i.k == kMul || ((i.k == kAdd || i.k == kSub) && !i.imm && i.h == i.l));
}

// The host flags a deferrable producer leaves as the machine's (see the Record functions).
uint8_t HostFlagsOf(const Insn& i) {
  if (i.op == Op::SmallAdd || i.op == Op::BitOp) return kCF | kZF;
  if (i.op == Op::Alu && i.k == kMul) return 0;
  return kCF | kOF | kZF;
}

// What a condition reads: the current byte unless the host's flags (`valid`) answer, and the
// previous byte. Follows Emitter::Condition's order of tests.
void ConditionReads(uint8_t cond, uint8_t valid, bool& cur, bool& prev) {
  const unsigned a = cond >> 4, b = cond & 15u;
  if (a == 1 || b == 1) return;
  if (CounterSlots(cond)) valid = 0;
  const unsigned tests[2] = {a, b == a ? 0u : b};
  for (unsigned t : tests) {
    if (t >= 2 && t <= 7) {
      const uint8_t flag = t <= 3 ? kCF : t <= 5 ? kOF : kZF;
      if (!(valid & flag)) {
        cur = true;
        valid = 0;
      }
    } else if (t >= 10) {
      prev = true;
      valid = 0;
    } else if (t == 8 || t == 9) {
      valid = 0;
    }
  }
}

constexpr size_t kOutside = SIZE_MAX;

// The in-block target of a jump, or kOutside.
size_t TargetIn(const std::vector<Insn>& insns, const Insn& i) {
  if (i.op != Op::Jump) return kOutside;
  for (size_t t = 0; t < insns.size(); ++t) {
    if (insns[t].pc == i.target) return t;
  }
  return kOutside;
}

bool Canonical(const FlagBytes& s) {
  return s.cur.where != FlagSource::Def && s.prev.where != FlagSource::Def &&
         s.prev.where != FlagSource::Cl;
}

}  // namespace

bool LoopsMayKeepFlags(const std::vector<Insn>& insns) {
  const size_t n = insns.size();
  std::vector<int> backward(n, 0), forward(n, 0);
  std::vector<size_t> edge(n, kOutside);
  for (size_t i = 0; i < n; ++i) {
    const size_t t = TargetIn(insns, insns[i]);
    if (t == kOutside) continue;
    ++(t <= i ? backward : forward)[t];
    if (t <= i) edge[t] = i;
  }
  // A head that can keep a state, and a loop with two producers to bring one.
  for (size_t t = 0; t < n; ++t) {
    if (backward[t] != 1 || forward[t] != 0) continue;
    int producers = 0;
    for (size_t i = t; i <= edge[t]; ++i) producers += Deferrable(insns[i]) ? 1 : 0;
    if (producers >= 2) return true;
  }
  return false;
}

void Emitter::PlanFlags() {
  const size_t n = insns.size();
  liveBefore.assign(n, Live{false, false});
  liveAfter.assign(n, Live{true, true});
  loopState.resize(n);
  found.assign(n, std::nullopt);
  std::vector<size_t> target(n, kOutside);
  std::vector<bool> select(n, false);
  std::vector<int> backward(n, 0), forward(n, 0);
  for (size_t i = 0; i < n; ++i) {
    target[i] = TargetIn(insns, insns[i]);
    select[i] = insns[i].op == Op::Jump && CanSelect(*this, i);
    if (target[i] != kOutside) ++(target[i] <= i ? backward : forward)[target[i]];
  }
  // A loop head can keep its back edge's state only when nothing else jumps there.
  loopHead.assign(n, false);
  for (size_t t = 0; t < n; ++t) loopHead[t] = backward[t] == 1 && forward[t] == 0;
  for (size_t t = 0; t < n; ++t) {
    if (!loopHead[t]) loopState[t].reset();
  }

  // Backwards to a fixed point: in-block jumps carry what their targets need.
  const Live both{true, true};
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = n; i-- > 0;) {
      const Insn& x = insns[i];
      const Live after = i + 1 < n ? liveBefore[i + 1] : both;
      Live before = both;
      if (!select[i]) {
        switch (RoleOf(x)) {
          case Role::Transparent:
            before = x.op == Op::Load || x.op == Op::Store ? both : after;
            break;
          case Role::Producer:
            before = {after.prev, false};
            if (x.op == Op::Alu && x.mem) before = both;  // may leave for the interpreter first
            if (x.op == Op::Alu && (x.k == kAdc || x.k == kSbb)) before.cur = true;
            break;
          case Role::Condition: {
            if (x.op == Op::Call || x.op == Op::Return) break;
            before = x.cond == 0 && x.op == Op::Jump ? Live{false, false} : after;
            if (x.op == Op::Jump) {
              const size_t t = target[i];
              // A loop's back edge may leave for a budget or a stop request.
              if (t == kOutside || (t <= i && counting != Counting::None)) {
                before = both;
              } else {
                before.cur = before.cur || liveBefore[t].cur;
                before.prev = before.prev || liveBefore[t].prev;
              }
            }
            ConditionReads(x.cond, 0, before.cur, before.prev);
            break;
          }
          case Role::Other: break;
        }
      }
      if (before.cur != liveBefore[i].cur || before.prev != liveBefore[i].prev) changed = true;
      liveBefore[i] = before;
      liveAfter[i] = after;
    }
  }

  for (size_t i = 0; i < n; ++i) {
    deadFlags[i] = RoleOf(insns[i]) == Role::Producer && !liveAfter[i].cur && !liveAfter[i].prev;
  }

  // Where the next instruction would need the byte built at once, building it right after the
  // producer (from the host's flags) is cheaper than computing it again there.
  defer.assign(n, false);
  for (size_t i = n; i-- > 0;) {
    const Insn& x = insns[i];
    if (RoleOf(x) != Role::Producer || !Deferrable(x) || deadFlags[i]) continue;
    if (i > 0 && select[i - 1]) continue;  // the skipped instruction of an if-conversion
    bool now = false;
    const size_t j = i + 1;
    if (j < n) {
      const Insn& y = insns[j];
      const bool seen = liveBefore[j].cur;
      if (jumpedTo[j] && seen) now = true;
      if (select[j] || RoleOf(y) == Role::Other) now = now || seen;
      if (RoleOf(y) == Role::Producer) {
        if (!defer[j] && liveAfter[j].prev) now = true;
        if (y.op == Op::Alu && y.mem && (y.k == kAdc || y.k == kSbb)) now = true;
      }
      if (RoleOf(y) == Role::Condition) {
        bool cur = false, prev = false;
        const bool hostTested = y.op == Op::Jump || y.op == Op::MoveImm;
        ConditionReads(y.cond, hostTested ? HostFlagsOf(x) : 0, cur, prev);
        if (cur) now = true;
        const size_t t = target[j];
        if (t != kOutside && liveBefore[t].cur) {
          const bool loop = t <= j && loopHead[t] && (finding || loopState[t]);
          if (!loop) now = true;
        }
      }
    }
    defer[i] = !now;
  }
}

// Bytes in their places, as asked: the previous one first, as building the current one into cl
// would lose a previous byte kept there.
namespace {

// The operand registers of a deferrable producer: the first (the destination) and the second
// (-1 for an immediate).
void Operands(const Insn& x, int& first, int& second) {
  if (x.op == Op::SmallAdd || x.op == Op::BitOp || x.imm) {
    first = x.l;
    second = -1;
  } else {
    first = x.h;
    second = x.l;
  }
}

void Recompute(Emitter& e, const FlagSource& b, bool toCl) {
  if (e.dry) return;
  auto& g = e.g;
  const Insn& x = e.insns[b.k];
  int first = 0, second = 0;
  Operands(x, first, second);
  // Each operand from its register, or from where it was saved (a spare register or the frame).
  const auto saved = [&](int which) { return e.SavedAt(b.saved[which]); };
  const auto inRegister = [&](int which) { return e.SavedInRegister(b.saved[which]); };
  const auto load = [&](int which, int reg) {
    if (b.saved[which] < 0) {
      g.mov(eax, e.R(static_cast<unsigned>(reg)));
    } else if (inRegister(which)) {
      g.mov(eax, e.SavedRegister(b.saved[which]));
    } else {
      g.mov(eax, saved(which));
    }
  };
  const auto apply = [&](auto&& withReg, auto&& withMem, auto&& withImm) {
    if (second < 0) {
      withImm(static_cast<uint32_t>(x.value));
    } else if (b.saved[1] >= 0 && inRegister(1)) {
      withReg(e.SavedRegister(b.saved[1]));
    } else if (b.saved[1] >= 0) {
      withMem(saved(1));
    } else {
      withReg(e.R(static_cast<unsigned>(second)));
    }
  };
#define ZEK_SECOND(insn)                                \
  apply([&](const Xbyak::Reg32& s) { g.insn(eax, s); }, \
        [&](const Xbyak::Address& s) { g.insn(eax, s); }, [&](uint32_t v) { g.insn(eax, v); })
  bool arith = true;
  load(0, first);
  if (x.op == Op::BitOp) {
    // The result's flags with the carry out that was saved (0 or 1).
    g.test(eax, eax);
    g.lahf();
    g.and_(ah, static_cast<uint8_t>(~(kAF | kCF)));
    if (inRegister(1)) {
      g.mov(al, Xbyak::Reg8(e.SavedRegister(b.saved[1]).getIdx(), true));
    } else {
      g.mov(al, g.byte[rsp + static_cast<size_t>(kSaved + 4 * (b.saved[1] - e.SpareCount()))]);
    }
    g.or_(ah, al);
  } else if (x.op == Op::Alu && x.k == kMul) {
    // SF, ZF and PF of the product; CF and OF when it overflowed.
    if (second < 0) {
      g.imul(eax, eax, static_cast<int>(x.value));
    } else {
      apply([&](const Xbyak::Reg32& r) { g.imul(eax, r); },
            [&](const Xbyak::Address& a) { g.imul(eax, a); }, [](uint32_t) {});
    }
    Xbyak::Label fits, done;
    g.jno(fits);
    g.test(eax, eax);
    g.lahf();
    g.and_(ah, static_cast<uint8_t>(kSF | kZF | kPF | kOne));
    g.or_(ah, static_cast<uint8_t>(kCF | kOF));
    g.jmp(done);
    g.L(fits);
    g.test(eax, eax);
    g.lahf();
    g.and_(ah, static_cast<uint8_t>(kSF | kZF | kPF | kOne));
    g.L(done);
  } else if (x.op == Op::SmallAdd) {
    g.sub(eax, x.value);
    g.add(eax, x.value);
    if (static_cast<int32_t>(x.value) < 0) g.cmc();
    g.lahf();
    arith = false;
  } else {
    // From the result, an add's first operand is the result minus the second (and a
    // subtraction's plus); saved before the producer ran, it is at hand.
    switch (x.k) {
      case kAdd:
        if (!b.before) ZEK_SECOND(sub);
        ZEK_SECOND(add);
        break;
      case kSub:
        if (!b.before) ZEK_SECOND(add);
        ZEK_SECOND(sub);
        break;
      case kCmp: ZEK_SECOND(cmp); break;
      case kTest:
        apply([&](const Xbyak::Reg32& r) { g.test(eax, r); },
              [&](const Xbyak::Address& a) { g.test(a, eax); },
              [&](uint32_t v) { g.test(eax, v); });
        arith = false;
        break;
      default:  // and, or, xor: the flags of the result
        g.test(eax, eax);
        arith = false;
        break;
    }
    FlagByteInAh(g, arith);
  }
#undef ZEK_SECOND
  if (toCl) {
    g.mov(cl, ah);  // the loop state bit stays
  } else {
    g.mov(e.PreviousFlags(), ah);
  }
}

void Build(Emitter& e, FlagBytes& s, bool cur, bool prev) {
  using W = FlagSource;
  cur = cur && s.cur.where == W::Def;
  prev = prev && (s.prev.where == W::Def || s.prev.where == W::Cl);
  if (cur && s.prev.where == W::Cl) prev = true;
  if (prev) {
    if (s.prev.where == W::Cl) {
      if (!e.dry) e.g.mov(e.PreviousFlags(), cl);
    } else {
      Recompute(e, s.prev, false);
      s.prev.origin = -1;
    }
    s.prev.where = W::Mem;
  }
  if (cur) {
    Recompute(e, s.cur, true);
    s.cur = {W::Cl};
  }
}

bool Needs(const FlagBytes& s, bool cur, bool prev) {
  using W = FlagSource;
  return (cur && s.cur.where == W::Def) ||
         (prev && (s.prev.where == W::Def || s.prev.where == W::Cl));
}

// Builds the state's bytes as asked, testing the loop state byte where it has two.
void BuildState(Emitter& e, FlagState& s, bool cur, bool prev) {
  if (s.split && s.entered == s.looped) s.split = false;
  if (s.split && e.dry) {
    Build(e, s.entered, cur, prev);
    Build(e, s.looped, cur, prev);
  } else if (s.split) {
    Xbyak::Label looped, done;
    e.g.test(ch, 1);
    e.g.jnz(looped);
    Build(e, s.entered, cur, prev);
    e.g.jmp(done);
    e.g.L(looped);
    Build(e, s.looped, cur, prev);
    e.g.L(done);
  } else {
    Build(e, s.entered, cur, prev);
  }
  if (s.split && s.entered == s.looped) s.split = false;
  if (!s.split) s.looped = s.entered;
}

}  // namespace

bool Emitter::Settle(bool cur, bool prev) {
  if (!Needs(flags.entered, cur, prev) && !(flags.split && Needs(flags.looped, cur, prev)))
    return false;
  BuildState(*this, flags, cur, prev);
  return true;
}

void Emitter::BuildAll(const FlagState& s) {
  FlagState copy = s;
  const auto dead = [](const FlagBytes& b) {
    return b.cur.where == FlagSource::Dead || b.prev.where == FlagSource::Dead;
  };
  if (dead(copy.entered) || (copy.split && dead(copy.looped))) failed = true;
  BuildState(*this, copy, true, true);
}

// The operand registers of an unbuilt byte that were not saved.
uint32_t Emitter::Unsaved(const FlagSource& b) const {
  int first = 0, second = 0;
  Operands(insns[b.k], first, second);
  uint32_t regs = 0;
  if (b.saved[0] < 0) regs |= Bit(static_cast<unsigned>(first));
  if (second >= 0 && b.saved[1] < 0) regs |= Bit(static_cast<unsigned>(second));
  return regs;
}

// Before an instruction changes a register that an unbuilt byte is computed from, the register
// is saved in the frame (one store), so the byte stays unbuilt; without a free place it is built.
void Emitter::KeepOperands(uint32_t writes) {
  FlagSource* all[4] = {&flags.entered.cur, &flags.entered.prev, &flags.looped.cur,
                        &flags.looped.prev};
  const auto inUse = [&] {
    uint32_t used = 0;
    for (const FlagSource* b : all) {
      if (b->where != FlagSource::Def) continue;
      for (int8_t slot : b->saved) {
        if (slot >= 0) used |= 1u << slot;
      }
    }
    return used;
  };
  for (FlagSource* b : all) {
    if (b->where != FlagSource::Def || !(Unsaved(*b) & writes)) continue;
    int regs[2] = {0, 0};
    Operands(insns[b->k], regs[0], regs[1]);
    for (int which = 0; which < 2; ++which) {
      if (regs[which] < 0 || b->saved[which] >= 0) continue;
      if (!(writes & Bit(static_cast<unsigned>(regs[which])))) continue;
      const uint32_t used = inUse();
      int slot = 0;
      while (slot < SlotCount() && (used & (1u << slot))) ++slot;
      if (slot == SlotCount()) return;  // left to be built
      if (!dry) {
        SaveTo(slot, R(static_cast<unsigned>(regs[which])));
      }
      // Every copy of this byte, and the other operand when it is the same register.
      for (FlagSource* c : all) {
        if (c->where != FlagSource::Def || c->k != b->k) continue;
        for (int o = 0; o < 2; ++o) {
          if (regs[o] == regs[which] && c->saved[o] < 0) c->saved[o] = static_cast<int8_t>(slot);
        }
      }
    }
  }
}

// Places for saved operands: first the host registers no guest register of the block takes (a
// move, often free), then words of the frame. A store every pass into the frame slowed a loop
// by a fifth where the register move costs nothing.
int Emitter::SpareCount() const {
  return static_cast<int>(spare.size());
}
int Emitter::SlotCount() const {
  return SpareCount() + kSavedSlots;
}
bool Emitter::SavedInRegister(int slot) const {
  return slot < SpareCount();
}
Xbyak::Reg32 Emitter::SavedRegister(int slot) const {
  return Xbyak::Reg32(spare[static_cast<size_t>(slot)]);
}
Xbyak::Address Emitter::SavedAt(int slot) const {
  return g.dword[rsp + static_cast<size_t>(kSaved + 4 * (slot - SpareCount()))];
}
void Emitter::SaveTo(int slot, const Xbyak::Reg32& from) {
  if (dry) return;
  if (SavedInRegister(slot)) {
    g.mov(SavedRegister(slot), from);
  } else {
    g.mov(SavedAt(slot), from);
  }
}

int Emitter::FreeSlot() const {
  uint32_t used = 0;
  for (const FlagBytes* s : {&flags.entered, &flags.looped}) {
    for (const FlagSource* b : {&s->cur, &s->prev}) {
      if (b->where != FlagSource::Def) continue;
      for (int8_t slot : b->saved) {
        if (slot >= 0) used |= 1u << slot;
      }
    }
  }
  for (int slot = 0; slot < SlotCount(); ++slot) {
    if (!(used & (1u << slot))) return slot;
  }
  return -1;
}

// The host flags the emitter of an instruction leaves as the machine's (see the Record functions
// and EmitAlu). A guess is enough here: a loop state found wrong only costs another emission.
uint8_t HostFlagsAfter(const Insn& i) {
  if (i.op == Op::SmallAdd) return kCF | kZF;
  if (i.op == Op::BitOp) return Shift(i) || i.k == kCneg ? kCF | kZF : 0;
  if (i.op != Op::Alu || i.k == kMul) return 0;
  if (i.k == kAnd || i.k == kOr || i.k == kXor || i.k == kTest) return kCF | kZF | kOF;
  return kCF | kOF | kZF;
}

void Emitter::FindLoopStates() {
  dry = true;
  for (index = 0; index < insns.size(); ++index) {
    if (jumpedTo[index]) FlagsAtJoin();
    hostIn = jumpedTo[index] ? 0 : hostFlags;
    FlagsBefore();
    hostFlags = HostFlagsAfter(insn());
    if (insn().op == Op::Jump && CanSelect(*this, index)) {
      ++index;
      hostFlags = 0;
    } else if (insn().op == Op::Jump || insn().op == Op::Call || insn().op == Op::Return) {
      hostFlags = 0;
    }
    FlagsAfter();
  }
  dry = false;
}

void Emitter::FlagsAtJoin() {
  const bool falls = index == 0 || !EndsBlock(insns[index - 1]);
  const Live live = liveBefore[index];
  if (falls) Settle(live.cur, live.prev);
  FlagBytes here;
  here.cur = {live.cur ? FlagSource::Cl : FlagSource::Dead};
  here.prev = {live.prev ? FlagSource::Mem : FlagSource::Dead};
  here.cur.origin = here.prev.origin = static_cast<int16_t>(index);
  flags = {here, here, false};
  if (loopState[index]) {
    if (falls && !dry) g.mov(ch, 0);
    flags.looped = *loopState[index];
    flags.split = true;
  }
}

void Emitter::FlagsBefore() {
  const Insn& x = insn();
  const Live live = liveBefore[index];
  for (FlagBytes* s : {&flags.entered, &flags.looped}) {
    if (!live.cur) s->cur = {FlagSource::Dead};
    if (!live.prev) s->prev = {FlagSource::Dead};
  }
  if (flags.split && flags.entered == flags.looped) flags.split = false;

  const size_t t = TargetIn(insns, x);
  const bool loop = t != kOutside && t <= index;
  // What this instruction needs built, given the host's flags it may test.
  KeepOperands(Writes(x));
  // A deferred producer that destroys its first operand saves it now; a shift saves its carry
  // right after it runs. Without a free place the record is built.
  pendingSlot = -1;
  if (RoleOf(x) == Role::Producer && defer[index] && (SavesFirst(x) || Shift(x))) {
    pendingSlot = FreeSlot();
    if (pendingSlot < 0) {
      defer[index] = false;
    } else if (SavesFirst(x) && !dry) {
      int first = 0, second = 0;
      Operands(x, first, second);
      SaveTo(pendingSlot, R(static_cast<unsigned>(first)));
    }
  }
  const auto needs = [&](bool& cur, bool& prev) {
    const uint32_t w = Writes(x);
    for (const FlagBytes* s : {&flags.entered, &flags.looped}) {
      if (s->cur.where == FlagSource::Def && (Unsaved(s->cur) & w)) cur = true;
      if (s->prev.where == FlagSource::Def && (Unsaved(s->prev) & w)) prev = true;
    }
    if (x.op == Op::Jump && CanSelect(*this, index)) {
      cur = prev = true;
      return;
    }
    switch (RoleOf(x)) {
      case Role::Producer:
        if (!defer[index] && liveAfter[index].prev) cur = true;
        if (x.op == Op::Alu && (x.k == kAdc || x.k == kSbb) && (x.mem || !(hostIn & kCF)))
          cur = true;
        break;
      case Role::Condition: {
        const bool hostTested = x.op == Op::Jump || x.op == Op::MoveImm;
        ConditionReads(x.cond, hostTested ? hostIn : 0, cur, prev);
        break;
      }
      case Role::Other: cur = prev = true; break;
      case Role::Transparent: break;
    }
  };
  bool cur = false, prev = false;
  needs(cur, prev);
  if (Settle(cur, prev)) {
    hostIn = 0;
    needs(cur, prev);
    Settle(cur, prev);
  }
  if (t == kOutside) return;
  // The state this back edge brings, where its head could keep it.
  if (loop && loopHead[t]) {
    const FlagBytes& s = flags.entered;
    const auto mine = [&](const FlagSource& b) {
      return b.origin >= 0 && static_cast<size_t>(b.origin) == t;
    };
    if (!flags.split && !Canonical(s) && !mine(s.cur) && !mine(s.prev)) found[t] = s;
  }
  if (loop && loopState[t]) {
    // Another state than the head assumed (an inner loop's changed, say): this code is not
    // used, and the next emission assumes what came.
    if (!found[t] || !(*found[t] == *loopState[t])) failed = true;
    if (!dry) g.mov(ch, 1);
    return;
  }
  // Any other in-block target takes the bytes built.
  if (Settle(liveBefore[t].cur, liveBefore[t].prev)) {
    hostIn = 0;
    bool c = false, p = false;
    ConditionReads(x.cond, 0, c, p);
    Settle(c, p);
  }
}

void Emitter::FlagsAfter() {
  const Insn& x = insn();
  const Live live = liveAfter[index];
  const auto built = [&] {
    FlagBytes b;
    b.cur = {live.cur ? FlagSource::Cl : FlagSource::Dead};
    b.prev = {live.prev ? FlagSource::Mem : FlagSource::Dead};
    flags = {b, b, false};
  };
  const bool selected = index > 0 && insns[index - 1].op == Op::Jump && CanSelect(*this, index - 1);
  if (selected) {
    built();
    return;
  }
  switch (RoleOf(x)) {
    case Role::Producer:
      if (defer[index]) {
        FlagSource made{FlagSource::Def, static_cast<uint8_t>(index)};
        if (pendingSlot >= 0) {
          const auto slot = static_cast<int8_t>(pendingSlot);
          if (Shift(x)) {
            if (!dry && SavedInRegister(pendingSlot)) {
              g.setc(Xbyak::Reg8(SavedRegister(pendingSlot).getIdx(), true));
            } else if (!dry) {
              g.setc(g.byte[rsp + static_cast<size_t>(kSaved + 4 * (pendingSlot - SpareCount()))]);
            }
            made.saved[1] = slot;
          } else {
            made.saved[0] = slot;
            made.before = true;
            if (!x.imm && x.h == x.l) made.saved[1] = slot;
          }
        }
        for (FlagBytes* s : {&flags.entered, &flags.looped}) {
          s->prev = s->cur;
          s->cur = made;
        }
      } else {
        built();
      }
      break;
    case Role::Other: built(); break;
    default: break;
  }
}

}  // namespace zek::jit
