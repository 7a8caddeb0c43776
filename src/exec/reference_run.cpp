// The reference execution loop: fetch, one switch over the opcode, and back to the top.
#include "core/machine.h"
#include "core/reference.h"
#include "core/steps.h"

namespace zek {

namespace {

template <bool Bounded>
uint32_t ReferenceLoop(MachineState& m, [[maybe_unused]] uint64_t& budget) {
  EagerCpu c{m, m.memory, m.limit, m.S[kSavedPC], 0, {}};
  for (;;) {
    if constexpr (Bounded) {
      if (budget == 0) break;
      --budget;
    }
    bool more = false;
    switch (c.mem[c.pc + 1]) {
#define ZEK_OP(code, len, fam, form, mnem, what) \
  case code:                                     \
    more = fam##Step<code>(c);                   \
    break;
#include "isa/opcodes.inc"
#undef ZEK_OP
    }
    if (!more) break;
  }
  m.S[kSavedPC] = static_cast<uint32_t>(c.pc);
  return c.exitCode;
}

}  // namespace

uint32_t RunReference(MachineState& m, uint64_t& budget) {
  return ReferenceLoop<true>(m, budget);
}

uint32_t RunReference(MachineState& m) {
  uint64_t unused = 0;
  return ReferenceLoop<false>(m, unused);
}

}  // namespace zek
