// The reference execution loop and the bounded runs that compare it with the fast one.
//
// RunReference is the straightforward interpreter: a switch over the opcode in a loop, one
// handler per opcode, every flag update written into S1 at once. It runs the same instruction
// steps as Run, so the two differ only in how they dispatch and keep the flags; the differential
// tests and the benchmark's instruction counts rely on it.
#pragma once

#include <cstdint>

#include "core/machine.h"
#include "exec/run.h"

namespace zek {

// Like RunMachine, but once `budget` instructions have run (each spends 1) the run stops as a halt
// would: exit code 0, S2 at the first instruction not run.
uint32_t RunMachineBounded(MachineState& m, uint64_t& budget);

// The reference loop under any policy.
RunExit RunReference(MachineState& m, const RunPolicy& policy);

// The reference loop, bounded the same way.
uint32_t RunReference(MachineState& m, uint64_t& budget);

// The reference loop without a bound or a counter: the baseline that the fast loop is timed
// against.
uint32_t RunReference(MachineState& m);

}  // namespace zek
