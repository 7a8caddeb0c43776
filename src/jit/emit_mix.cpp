// The weighted byte mixes (bmix, bmixc) on registers: a = R[H], b = R[L], weights in byte 0 of
// each; bytes 1 and 3 weighted together as one word's two halves (a carry out of byte 1 reaches
// byte 3), byte 2 on its own. Flags are not touched; S1 stays as it is.
#include "exec/packed.h"
#include "jit/emitter.h"

namespace zek::jit {

namespace {

using namespace Xbyak::util;

}  // namespace

bool EmitMix(Emitter& e) {
  auto& g = e.g;
  const Insn& i = e.insn();
  const Xbyak::Reg32 a = e.R(i.h), b = e.R(i.l);
  const Xbyak::Address wa = g.dword[rsp + kScratch], wb = g.dword[rsp + kScratch + 4];
  const Xbyak::Address middle = g.dword[rsp + kScratch + 8];
  g.movzx(eax, e.R8(i.h));
  g.mov(wa, eax);
  g.movzx(edx, e.R8(i.l));
  if (i.k == kBmixc) {
    // The source weight shrinks to what the destination's weight leaves free.
    g.neg(eax);
    g.add(eax, 255);
    g.imul(edx, eax);
    g.shr(edx, 8);
  }
  g.mov(wb, edx);
  // Byte 2: bits 15..8 of A_2 * wa + B_2 * wb, moved to bits 23..16.
  g.mov(eax, b);
  g.shr(eax, 16);
  g.movzx(eax, al);
  g.imul(eax, edx);
  g.mov(edx, a);
  g.shr(edx, 16);
  g.movzx(edx, dl);
  g.imul(edx, wa);
  g.add(eax, edx);
  g.and_(eax, 0xFF00);
  g.shl(eax, 8);
  g.mov(middle, eax);
  // Bytes 1 and 3 in one product each.
  g.mov(eax, b);
  g.shr(eax, 8);
  g.and_(eax, 0x00FF00FF);
  g.imul(eax, wb);
  g.mov(edx, a);
  g.shr(edx, 8);
  g.and_(edx, 0x00FF00FF);
  g.imul(edx, wa);
  g.add(eax, edx);
  g.and_(eax, 0xFF00FF00u);
  g.or_(eax, middle);
  // Byte 0: the sum of the weights.
  g.mov(edx, wa);
  g.add(edx, wb);
  g.movzx(edx, dl);
  g.or_(eax, edx);
  g.mov(a, eax);
  return true;
}

}  // namespace zek::jit
