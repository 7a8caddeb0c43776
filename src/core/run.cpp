// The execution loop: threaded dispatch through a 256-entry label table. Each opcode's label runs
// its family step and jumps straight to the next opcode's label, so no shared epilogue runs
// between instructions and every handler has its own indirect jump.
#include "core/cpu.h"
#include "core/machine.h"
#include "core/trap.h"
#include "isa/alu.h"
#include "isa/branch.h"
#include "isa/packed.h"
#include "isa/shift_stack.h"
#include "isa/shuffle.h"
#include "isa/transfer.h"

namespace zek {

namespace {

// Undefined opcodes are 2-byte no-ops wherever they lie in the map.
template <unsigned Op>
ZEK_INLINE bool UndefinedStep(Cpu& c) {
  return Advance(c, 2);
}

// The halt leaves the PC at itself; the guard area's 0xFF bytes make runaway code land here.
template <unsigned Op>
ZEK_INLINE bool HaltStep(Cpu& c) {
  return Exit(c, 0);
}

}  // namespace

#ifdef ZEK_STEP_BUDGET
uint64_t gStepBudget = 0;
#endif

uint32_t RunMachine(MachineState& m) {
  Cpu c{m, m.memory, m.limit, m.S[kSavedPC], 0};

  static const void* const kLabels[256] = {
#define ZEK_OP(code, len, fam, form, mnem, what) &&op_##code,
#include "isa/opcodes.inc"
#undef ZEK_OP
  };

#ifdef ZEK_STEP_BUDGET
  // Fuzzing builds only: a run stops like a halt once the budget is spent. The release loop
  // keeps no per-instruction bookkeeping.
#define ZEK_DISPATCH()               \
  do {                               \
    if (gStepBudget == 0) goto done; \
    --gStepBudget;                   \
    goto* kLabels[c.mem[c.pc + 1]];  \
  } while (0)
#else
#define ZEK_DISPATCH() goto* kLabels[c.mem[c.pc + 1]]
#endif
  ZEK_DISPATCH();

#define ZEK_OP(code, len, fam, form, mnem, what)                  \
  op_##code : if (ZEK_LIKELY(fam##Step<code>(c))) ZEK_DISPATCH(); \
  goto done;
#include "isa/opcodes.inc"
#undef ZEK_OP
#undef ZEK_DISPATCH

done:
  m.S[kSavedPC] = c.pc;
  return c.exitCode;
}

}  // namespace zek
