// If-conversion: a conditional jump over one register instruction (arithmetic and logic on
// registers and immediates, a small-constant add, a move or a constant load) becomes code without
// a branch: the instruction runs into scratch registers, and its result and its flag record
// (S1's two bytes) are taken or left by a conditional move on whether it would have run. A
// branch on data that follows no pattern (a CRC bit, say) costs a misprediction every other
// pass; this costs a few instructions every pass.
//
// Only where runs do not count instructions: under a budget the skipped instruction would have
// to be charged by a condition too.
#include "exec/alu.h"
#include "exec/flags.h"
#include "jit/emitter.h"

namespace zek::jit {

namespace {

using namespace Xbyak::util;

// Whether a condition byte is one basic condition on a flag (current or previous).
// Sets `flag`, whether it tests the previous byte and whether the branch is taken when set.
bool SingleFlagCondition(uint8_t cond, uint8_t& flag, bool& previous, bool& whenSet) {
  if (cond >> 4 != 0) return false;
  const unsigned k = cond & 15u;
  if (k < 2 || k == 8 || k == 9) return false;
  previous = k >= 10;
  const unsigned basic = previous ? k - 8 : k;
  flag = basic <= 3 ? kCF : basic <= 5 ? kOF : kZF;
  whenSet = (basic & 1u) == 0;
  return true;
}

bool Selectable(const Insn& x) {
  if (x.live) return false;  // its immediate is read from memory: the plain jump does that
  switch (x.op) {
    case Op::Mov: return true;
    case Op::MoveImm: return x.cond == 0;
    case Op::SmallAdd: return true;
    case Op::Alu:
      if (x.mem) return false;
      return x.k == kAdd || x.k == kSub || x.k == kAnd || x.k == kOr || x.k == kXor ||
             x.k == kCmp || x.k == kTest;
    default: return false;
  }
}

}  // namespace

bool CanSelect(const Emitter& e, size_t j) {
  if (e.counting == Counting::Budget || j + 2 >= e.insns.size()) return false;
  const Insn& branch = e.insns[j];
  const Insn& x = e.insns[j + 1];
  uint8_t flag = 0;
  bool previous = false, whenSet = false;
  return branch.op == Op::Jump && SingleFlagCondition(branch.cond, flag, previous, whenSet) &&
         branch.target == x.next && e.insns[j + 2].pc == x.next && !e.jumpedTo[j + 1] &&
         Selectable(x);
}

void EmitSelect(Emitter& e) {
  auto& g = e.g;
  const Insn& branch = e.insn();
  const Insn& x = e.insns[e.index + 1];
  uint8_t flag = 0;
  bool previous = false, whenSet = false;
  SingleFlagCondition(branch.cond, flag, previous, whenSet);

  // [rsp + 4] (beside S1's word, unused) = 1 when x runs, that is when the branch is not taken.
  const Xbyak::Address runs = g.byte[rsp + 4];
  if (!previous && (e.hostIn & flag)) {
    if (flag == kCF) {
      whenSet ? g.setnc(runs) : g.setc(runs);
    } else if (flag == kOF) {
      whenSet ? g.setno(runs) : g.seto(runs);
    } else {
      whenSet ? g.setnz(runs) : g.setz(runs);
    }
  } else {
    if (previous) {
      g.test(e.PreviousFlags(), flag);
    } else {
      g.test(cl, flag);
    }
    whenSet ? g.setz(runs) : g.setnz(runs);
  }

  // x into edx and its flag byte into ah, the machine's registers and S1 untouched.
  bool result = true;
  Xbyak::Reg32 dst = e.R(x.h);
  bool recorded = false;
  if (x.op == Op::Mov) {
    result = x.h != x.l;
    if (result) g.mov(edx, e.R(x.l));
  } else if (x.op == Op::MoveImm) {
    dst = e.R(x.l);
    g.mov(edx, x.value);
  } else if (x.op == Op::SmallAdd) {
    dst = e.R(x.l);
    g.mov(edx, dst);
    g.add(edx, x.value);
    if (static_cast<int32_t>(x.value) < 0) g.cmc();
    recorded = !e.deadFlags[e.index + 1];
    if (recorded) {
      g.mov(eax, 0);
      g.lahf();
    }
  } else {
    dst = x.imm ? e.R(x.l) : e.R(x.h);
    const bool compare = x.k == kCmp || x.k == kTest;
    result = !compare;
    const Xbyak::Reg32 d = compare ? dst : edx;
    if (!compare) g.mov(edx, dst);
    const auto apply = [&](auto&& withReg, auto&& withImm) {
      if (x.imm) {
        withImm();
      } else {
        withReg();
      }
    };
#define ZEK_SELECT(insn) \
  apply([&] { g.insn(d, e.R(x.l)); }, [&] { g.insn(d, static_cast<uint32_t>(x.value)); })
    switch (x.k) {
      case kAdd: ZEK_SELECT(add); break;
      case kSub: ZEK_SELECT(sub); break;
      case kCmp: ZEK_SELECT(cmp); break;
      case kAnd: ZEK_SELECT(and_); break;
      case kOr: ZEK_SELECT(or_); break;
      case kXor: ZEK_SELECT(xor_); break;
      default: ZEK_SELECT(test); break;
    }
#undef ZEK_SELECT
    recorded = !e.deadFlags[e.index + 1];
    if (recorded) {
      g.mov(eax, 0);
      FlagByteInAh(g, x.k == kAdd || x.k == kSub || x.k == kCmp);
    }
  }

  // Taken or left as x would have run or not.
  if (recorded) g.movzx(eax, ah);
  g.cmp(runs, 0);
  if (result) g.cmovne(dst, edx);
  if (recorded) {
    g.movzx(edx, e.PreviousFlags());
    g.cmovne(edx, ecx);  // the current byte becomes the previous one
    g.mov(e.PreviousFlags(), dl);
    g.cmovne(ecx, eax);
  }
}

}  // namespace zek::jit
