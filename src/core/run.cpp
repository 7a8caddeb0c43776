// The execution loop: threaded dispatch through a 256-entry label table. Each opcode's label runs
// its family step and jumps straight to the next opcode's label, so no shared epilogue runs
// between instructions and every handler has its own indirect jump. The flags are kept lazily
// and written into S1 on every way out.
#include "core/machine.h"
#include "core/reference.h"
#include "core/steps.h"

namespace zek {

namespace {

// With Bounded, a run also stops like a halt at the instruction it reaches when `budget` is spent;
// the plain loop keeps no per-instruction bookkeeping.
template <bool Bounded>
uint32_t RunLoop(MachineState& m, [[maybe_unused]] uint64_t& budget) {
  LazyCpu c{m, m.memory, m.limit, m.S[kSavedPC], 0, {}};
  StartFlags(c);

  static const void* const kLabels[256] = {
#define ZEK_OP(code, len, fam, form, mnem, what) &&op_##code,
#include "isa/opcodes.inc"
#undef ZEK_OP
  };

#define ZEK_DISPATCH()              \
  do {                              \
    if constexpr (Bounded) {        \
      if (budget == 0) goto done;   \
      --budget;                     \
    }                               \
    goto* kLabels[c.mem[c.pc + 1]]; \
  } while (0)
  ZEK_DISPATCH();

#define ZEK_OP(code, len, fam, form, mnem, what)                  \
  op_##code : if (ZEK_LIKELY(fam##Step<code>(c))) ZEK_DISPATCH(); \
  goto done;
#include "isa/opcodes.inc"
#undef ZEK_OP
#undef ZEK_DISPATCH

done:
  SyncFlags(c);
  m.S[kSavedPC] = c.pc;
  return c.exitCode;
}

}  // namespace

#ifdef ZEK_STEP_BUDGET
uint64_t gStepBudget = 0;

uint32_t RunMachine(MachineState& m) {
  return RunLoop<true>(m, gStepBudget);
}
#else
uint32_t RunMachine(MachineState& m) {
  uint64_t unused = 0;
  return RunLoop<false>(m, unused);
}
#endif

uint32_t RunMachineBounded(MachineState& m, uint64_t& budget) {
  return RunLoop<true>(m, budget);
}

}  // namespace zek
