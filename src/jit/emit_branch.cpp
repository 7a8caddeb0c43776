// Jumps, calls and returns with targets known when translating (returns: read from the stack).
// Every check of the instruction comes first; a failed one leaves for the interpreter before the
// instruction has done anything, and the interpreter then faults exactly. On guarded memory the
// stack access itself is the check: it comes first and faults before anything is written.
#include "jit/emitter.h"

namespace zek::jit {

namespace {

using namespace Xbyak::util;

}  // namespace

bool EmitBranch(Emitter& e) {
  auto& g = e.g;
  const Insn& i = e.insn();
  const uint32_t after = e.count() - static_cast<uint32_t>(e.index) - 1;
  Xbyak::Label no;
  switch (i.op) {
    case Op::Jump:
      if (i.cond == 0) {
        e.Transfer(i.target);
      } else if (Xbyak::Label* to = e.DirectTarget(i.target)) {
        e.Condition(i.cond, no, e.hostIn, to);  // one jump when taken, none when not
      } else {
        e.Condition(i.cond, no, e.hostIn);
        e.Transfer(i.target);
      }
      break;
    case Op::Call: {
      // The slot is checked and written whether or not the call is taken.
      const Xbyak::Reg32 sp = e.Slot(kSlotS0);
      g.lea(edx, g.ptr[e.Slot64(kSlotS0) + 4]);
      e.CheckLimit();
      e.CheckCodeMap(4);
      e.Access();  // the store is the call's first effect
      g.mov(g.dword[r15 + rdx], i.next);
      if (i.cond != 0) e.Condition(i.cond, no);
      g.mov(sp, edx);
      g.jmp(e.ExitTo(i.target, after, kExitNext));
      break;
    }
    case Op::Return: {
      const Xbyak::Reg64 sp = e.Slot64(kSlotS0);
      g.lea(edx, g.ptr[sp - 4]);
      if (e.guarded) {
        // The read at S0, addressed as S0 - 4 + 4: where S0 - 4 wraps or lies above the limit
        // it lands past limit + 4, in the inaccessible page, and faults; so does a legal read at
        // S0 that reaches past the limit, which the interpreter completes.
        e.CheckLimit();
        e.Access();
        g.mov(edx, g.dword[r15 + rdx + 4]);
      } else {
        g.cmp(edx, e.m.limit);
        g.ja(e.Interpret());
        g.mov(edx, g.dword[r15 + sp]);
      }
      g.cmp(edx, e.m.limit);
      g.ja(e.Interpret());
      if (i.cond != 0) e.Condition(i.cond, no);
      g.sub(e.Slot(kSlotS0), 4);
      g.jmp(e.ExitDynamic(after));
      break;
    }
    default: return false;
  }
  g.L(no);
  return true;
}

}  // namespace zek::jit
