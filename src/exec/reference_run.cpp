// The reference execution loop: the switch loop with every flag update written into S1 at once.
#include "core/machine.h"
#include "exec/policy.h"
#include "exec/reference.h"
#include "exec/switch_loop.h"

namespace zek {

RunExit RunReference(MachineState& m, const RunPolicy& p) {
  switch (p.kind) {
    case RunPolicy::Kind::Budget: {
      const policy::Budget budget{*p.budget, p.budget};
      return SwitchLoop<EagerCpu>(m, budget);
    }
    case RunPolicy::Kind::Stop: {
      const policy::Stop stop{*p.stop};
      return SwitchLoop<EagerCpu>(m, stop);
    }
    case RunPolicy::Kind::Breakpoints: {
      uint8_t filter[policy::Breakpoints::kFilterMask + 1];
      uint64_t left = 0;
      bool spent = false;
      const policy::Breakpoints b = BreakpointPolicy(p, filter, left, spent);
      // The run first: it writes `left` and `spent`, which are passed by value.
      const RunExit e = SwitchLoop<RangeWatchedCpu<EagerCpu>>(m, b);
      return FinishBreakpointRun(p, e, left, spent);
    }
    case RunPolicy::Kind::Unbounded: break;
  }
  return SwitchLoop<EagerCpu>(m, policy::Unbounded{});
}

uint32_t RunReference(MachineState& m, uint64_t& budget) {
  return RunReference(m, RunPolicy::Budgeted(budget)).code;
}

uint32_t RunReference(MachineState& m) {
  return SwitchLoop<EagerCpu>(m, policy::Unbounded{}).code;
}

}  // namespace zek
