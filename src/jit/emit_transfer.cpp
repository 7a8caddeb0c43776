// Register transfers, constant loads, loads and stores.
#include "jit/emitter.h"

namespace zek::jit {

namespace {

using namespace Xbyak::util;

// kSlots marks a register without a slot. Claiming one that decoding left out of the mask would
// make Slot use the -1 entry in host.
unsigned SystemSlot(unsigned s) {
  return s == kSP ? kSlotS0 : s == kCounterA ? kSlotS14 : s == kCounterB ? kSlotS15 : kSlots;
}

}  // namespace

bool EmitTransfer(Emitter& e) {
  auto& g = e.g;
  const Insn& i = e.insn();
  switch (i.op) {
    case Op::Nop: return true;
    case Op::Mov:
      if (i.h != i.l) g.mov(e.R(i.h), e.R(i.l));
      return true;
    case Op::Xchg:
      if (i.h != i.l) g.xchg(e.R(i.h), e.R(i.l));
      return true;
    case Op::ReadSys:
      if (SystemSlot(i.l) < kSlots) {
        g.mov(e.R(i.h), e.Slot(SystemSlot(i.l)));
      } else if (i.l == kFlags) {
        e.StoreCurrentFlags();
        g.mov(e.R(i.h), g.dword[rsp]);
      } else {
        g.mov(e.R(i.h), g.dword[rbx + StateOffset(&gMachine.S[i.l])]);
      }
      return true;
    case Op::WriteSys:
      // S2 is a plain register while the machine runs; only the exit sets it to the PC.
      if (SystemSlot(i.h) < kSlots) {
        g.mov(e.Slot(SystemSlot(i.h)), e.R(i.l));
      } else if (i.h == kFlags) {
        g.mov(g.dword[rsp], e.R(i.l));
        g.movzx(ecx, g.byte[rsp + 1]);
      } else {
        g.mov(g.dword[rbx + StateOffset(&gMachine.S[i.h])], e.R(i.l));
      }
      return true;
    case Op::ReadExt: g.mov(e.R(i.h), g.dword[rbx + StateOffset(&gMachine.X[i.l])]); return true;
    case Op::WriteExt: g.mov(g.dword[rbx + StateOffset(&gMachine.X[i.h])], e.R(i.l)); return true;
    case Op::MoveImm: {
      // A live immediate is read where it lies, a 16-bit one sign-extended.
      const auto load = [&] {
        if (!i.live) {
          g.mov(e.R(i.l), i.value);
        } else if (i.length() == 4) {
          g.movsx(e.R(i.l), g.word[r15 + Disp(i.pc + 2)]);
        } else {
          g.mov(e.R(i.l), g.dword[r15 + Disp(i.pc + 2)]);
        }
      };
      if (i.cond == 0) {
        load();
        return true;
      }
      Xbyak::Label no;
      e.Condition(i.cond, no, e.hostIn);
      load();
      g.L(no);
      return true;
    }
    default: return false;
  }
}

bool EmitMemory(Emitter& e) {
  auto& g = e.g;
  const Insn& i = e.insn();
  e.Address(i.l, i.value);
  const Xbyak::RegExp at = r15 + rdx;
  if (i.op == Op::Load) {
    e.Access();
    switch (i.k) {
      case 4: g.mov(e.R(i.h), g.dword[at]); break;
      case 2:
        if (i.sign) {
          g.movsx(e.R(i.h), g.word[at]);
        } else {
          g.movzx(e.R(i.h), g.word[at]);
        }
        break;
      default:
        if (i.sign) {
          g.movsx(e.R(i.h), g.byte[at]);
        } else {
          g.movzx(e.R(i.h), g.byte[at]);
        }
        break;
    }
    return true;
  }
  e.CheckCodeMap(i.k);
  e.Access();
  switch (i.k) {
    case 4: g.mov(g.dword[at], e.R(i.h)); break;
    case 2: g.mov(g.word[at], e.R16(i.h)); break;
    default: g.mov(g.byte[at], e.R8(i.h)); break;
  }
  return true;
}

}  // namespace zek::jit
