// A fault exit in words, the same for every tool that reports one: what the faulting instruction
// tried ("word store to", "jump to", ...), the limit it broke, and the one line that says both.
#pragma once

#include <cstdint>
#include <string>

#include "core/machine.h"
#include "exec/run.h"

namespace zek {

struct FaultFacts {
  std::string access;  // "word store to", "jump to", "stack push to", ...
  uint32_t limit = 0;  // the memory limit, or the second window's for its accesses
};

// What the faulting instruction at e.at tried, from its opcode's family and form and the
// registers it left unchanged; `m` is the machine as the fault left it.
FaultFacts DescribeFault(const MachineState& m, const RunExit& e);

// "fault at PLACE: word store to 0x0000042A beyond the limit 0x00000428", where PLACE is the
// caller's text for the faulting instruction's address and `address` the one that failed.
std::string FaultText(const FaultFacts& f, uint32_t address, const std::string& place);

}  // namespace zek
