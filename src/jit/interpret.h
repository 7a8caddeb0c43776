// The interpreter as the translating engine uses it: a bounded run from a given PC that leaves
// S2 alone, so that S2 reads and writes inside it behave as in one uninterrupted run.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/machine.h"
#include "exec/run.h"

namespace zek::jit {

// Where a stretch hands over to translated code: at a stop point (a taken backward transfer, a
// call) whose target has its bit set in `bits` (one bit per byte below `span`); none when null.
struct Handover {
  const uint8_t* bits = nullptr;
  uint32_t span = 0;
};

// Runs at most `count` instructions from `pc` (count >= 1). Returns a Budget exit when all ran,
// a Stop exit at a handover; otherwise the program's own exit. The exit's pc is where the machine
// stands; S2 is not written.
RunExit Interpret(MachineState& m, uint32_t pc, uint64_t count, uint64_t& ran,
                  Handover handover = {});

// Runs from `pc` past about `passes` loop passes or calls, ending with a Stop exit there (the
// next loop head or callee), at a handover or at a request in *stop; otherwise the program's own
// exit. `passes` receives what it did not use.
RunExit InterpretPasses(MachineState& m, uint32_t pc, uint32_t& passes,
                        const std::atomic<bool>* stop, Handover handover = {});

}  // namespace zek::jit
