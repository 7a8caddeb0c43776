// Integer arithmetic and logic: the AluOps in register, memory-source and immediate forms, the
// small-constant add, the 64-bit products and the unsigned ordering. The host's add, adc, sub,
// sbb and cmp leave exactly the machine's flags; logic operations get AF 0, multiply gets SF, ZF
// and PF from a test of its result.
#include "exec/alu.h"
#include "jit/emitter.h"

namespace zek::jit {

namespace {

using namespace Xbyak::util;

}  // namespace

bool EmitAlu(Emitter& e) {
  auto& g = e.g;
  const Insn& i = e.insn();
  if (i.op == Op::SmallAdd) {
    const int32_t v = static_cast<int32_t>(i.value);
    g.add(e.R(i.l), i.value);
    // CF reads as a borrow after adding a negative constant: the host's carry, inverted.
    if (v < 0) g.cmc();
    e.RecordNoOverflow();
    return true;
  }
  if (i.op == Op::Product) {
    g.mov(eax, e.R(i.h));
    if (i.opcode == 0x21) {
      g.imul(e.R(i.l));
    } else {
      g.mul(e.R(i.l));
    }
    g.mov(e.R(i.l), edx);
    g.mov(e.R(i.h), eax);
    return true;
  }
  if (i.op == Op::Order) {
    if (i.h == i.l) return true;
    Xbyak::Label keep;
    g.cmp(e.R(i.l), e.R(i.h));
    g.jae(keep);
    g.xchg(e.R(i.h), e.R(i.l));
    g.L(keep);
    return true;
  }

  const Xbyak::Reg32 d = i.imm ? e.R(i.l) : e.R(i.h);
  if (i.mem) e.Address(i.l, i.value);
  const Xbyak::Address word = g.dword[r15 + rdx];
  // A live immediate is read where it lies: a 32-bit one as the operand, a 16-bit one
  // sign-extended into eax first.
  const Xbyak::Address liveWord = g.dword[r15 + Disp(i.pc + 2)];
  const bool live16 = i.live && i.length() == 4;
  if (live16) g.movsx(eax, g.word[r15 + Disp(i.pc + 2)]);
  const Xbyak::Operand& operand = live16   ? static_cast<const Xbyak::Operand&>(eax)
                                  : i.live ? static_cast<const Xbyak::Operand&>(liveWord)
                                           : static_cast<const Xbyak::Operand&>(word);
  const bool carryIn = i.k == kAdc || i.k == kSbb;
  // CF in: the host's own when the producer came right before (and no check came between).
  if (carryIn && (i.mem || !(e.hostIn & kCF))) g.bt(ecx, 0);
  if (i.mem) e.Access();  // the operation below reads the word first

  // dst op= src for each source form; a live immediate takes the memory source's way.
  auto apply = [&](auto&& withReg, auto&& withImm, auto&& withMem) {
    if (i.imm && !i.live) {
      withImm();
    } else if (i.mem || i.live) {
      withMem();
    } else {
      withReg();
    }
  };
#define ZEK_ALU(insn)                                                                     \
  apply([&] { g.insn(d, e.R(i.l)); }, [&] { g.insn(d, static_cast<uint32_t>(i.value)); }, \
        [&] { g.insn(d, operand); })
  switch (i.k) {
    case kAdd:
      ZEK_ALU(add);
      e.RecordArith();
      break;
    case kAdc:
      ZEK_ALU(adc);
      e.RecordArith();
      break;
    case kSub:
      ZEK_ALU(sub);
      e.RecordArith();
      break;
    case kSbb:
      ZEK_ALU(sbb);
      e.RecordArith();
      break;
    case kCmp:
      ZEK_ALU(cmp);
      e.RecordArith();
      break;
    case kAnd:
      ZEK_ALU(and_);
      e.RecordLogic();
      break;
    case kOr:
      ZEK_ALU(or_);
      e.RecordLogic();
      break;
    case kXor:
      ZEK_ALU(xor_);
      e.RecordLogic();
      break;
    case kTest:
      apply([&] { g.test(d, e.R(i.l)); }, [&] { g.test(d, static_cast<uint32_t>(i.value)); },
            [&] { g.test(operand, d); });
      e.RecordLogic();
      break;
    case kMul:
      apply([&] { g.imul(d, e.R(i.l)); }, [&] { g.imul(d, d, static_cast<int>(i.value)); },
            [&] { g.imul(d, operand); });
      e.RecordMul(d);
      break;
    default: return false;
  }
#undef ZEK_ALU
  // Logic operations clear the host's OF as the machine's.
  const bool logic = i.k == kAnd || i.k == kOr || i.k == kXor || i.k == kTest;
  if (logic && e.hostFlags) e.hostFlags |= kOF;
  return true;
}

}  // namespace zek::jit
