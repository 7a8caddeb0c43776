// The bit operations with a count known when translating: conditional negate, the shifts and
// the plain rotates. Flags that do not depend on the value are built at translation time with
// the interpreter's own rules.
#include "exec/flags.h"
#include "exec/shift_stack.h"
#include "jit/emitter.h"

namespace zek::jit {

namespace {

// The byte RecordFlags installs for an operation that does not track overflow.
uint8_t Installed(uint8_t flags) {
  return static_cast<uint8_t>(NormalFlagByte(flags) & ~kOF);
}

}  // namespace

bool EmitBitOp(Emitter& e) {
  auto& g = e.g;
  const Insn& i = e.insn();
  const Xbyak::Reg32 r = e.R(i.l);
  const uint32_t n = i.value;
  switch (i.k) {
    case kCneg:
      if (n & 1u) {
        g.neg(r);
        e.RecordNoOverflow();
      } else {
        e.RecordConstant(Installed(BitFlags(0, 0)));
      }
      return true;
    case kSar:
    case kShl:
    case kShr:
      if (n - 1u < 31u) {
        const int count = static_cast<int>(n);
        if (i.k == kSar) {
          g.sar(r, count);
        } else if (i.k == kShl) {
          g.shl(r, count);
        } else {
          g.shr(r, count);
        }
        e.RecordLogic();
      } else {
        e.RecordConstant(Installed(BitFlags(n - 32u, n == 0 ? kCF : 0u)));
      }
      return true;
    case kRol:
    case kRor: {
      const unsigned k = n & 31u;
      if (k == 0) {
        e.RecordConstant(Installed(BitFlags(0, 0)));
        return true;
      }
      if (i.k == kRol) {
        g.rol(r, static_cast<int>(k));
      } else {
        g.ror(r, static_cast<int>(k));
      }
      e.RecordConstantWithCarry(Installed(BitFlags(k, 0)));
      return true;
    }
    default: return false;
  }
}

}  // namespace zek::jit
