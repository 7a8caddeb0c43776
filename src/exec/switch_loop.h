// The plain loop: fetch, one switch over the opcode, and back to the top. The reference loop is
// this loop with eager flags; compilers without labels as values run it with lazy flags as the
// fast loop.
#pragma once

#include "core/machine.h"
#include "exec/policy.h"
#include "exec/run.h"
#include "exec/steps.h"

namespace zek {

// The run starts at `pc` and leaves the next PC there (S2 for a whole run).
template <class C, class P>
RunExit SwitchLoop(MachineState& m, const P& given, uint32_t& pc) {
  if (given.StopRequested()) return RunExit{ExitKind::Stop, 0, pc, 0, 0};
  P runPolicy = given;
  if constexpr (!WatchesStores<C>) ++gUnwatchedRuns;
  C c = MakeCpu<C>(m, pc);
  StartFlags(c);
  bool first = true;
  for (;;) {
    if constexpr (P::kEachInstruction) {
      if (runPolicy.End(c.pc, first)) {
        c.exit = RunExit{P::kEndKind, 0, 0, 0, 0};
        break;
      }
      first = false;
    }
    [[maybe_unused]] const uint64_t from = c.pc;
    bool more = false, stop = false;
    switch (c.mem[c.pc + 1]) {
#define ZEK_OP(code, len, fam, form, dispatch, mnem, what)                          \
  case code:                                                                        \
    more = fam##Step<code>(c);                                                      \
    if constexpr (P::kStops && policy::IsTransfer(code)) {                          \
      stop = more && policy::StopPoint<code>(from, c.pc) && runPolicy.StopAt(c.pc); \
    }                                                                               \
    break;
#include "isa/opcodes.inc"
#undef ZEK_OP
    }
    if (stop) c.exit = RunExit{ExitKind::Stop, 0, 0, 0, 0};
    if (!more || stop) break;
  }
  runPolicy.Finish();
  SyncFlags(c);
  pc = static_cast<uint32_t>(c.pc);
  c.exit.pc = static_cast<uint32_t>(c.pc);
  return c.exit;
}

template <class C, class P>
RunExit SwitchLoop(MachineState& m, const P& given) {
  return SwitchLoop<C>(m, given, m.S[kSavedPC]);
}

}  // namespace zek
