#include "jit/interpret.h"

#include "exec/policy.h"
#include "exec/steps.h"
#include "isa/isa.h"

namespace zek::jit {

RunExit Interpret(MachineState& m, uint32_t pc, uint64_t count, uint64_t& ran) {
  LazyCpu c{m, m.memory, m.limit, pc, {}, {}};
  StartFlags(c);
  uint64_t left = count;
  for (;;) {
    if (left == 0) {
      c.exit = RunExit{ExitKind::Budget, 0, 0, 0, 0};
      break;
    }
    --left;
    bool more = false;
    switch (c.mem[c.pc + 1]) {
#define ZEK_OP(code, len, fam, form, dispatch, mnem, what) \
  case code:                                               \
    more = fam##Step<code>(c);                             \
    break;
#include "isa/opcodes.inc"
#undef ZEK_OP
    }
    if (!more) break;
  }
  SyncFlags(c);
  ran = count - left;
  c.exit.pc = static_cast<uint32_t>(c.pc);
  return c.exit;
}

}  // namespace zek::jit
