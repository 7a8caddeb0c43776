// Why a zekrun run ended, as the state JSON and the one line on standard error tell it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/machine.h"
#include "exec/run.h"
#include "symbols/symbols.h"

namespace zek::run {

// The end of a run in zekrun's words: halt, fault, trap, timeout, steps or signal.
struct RunReport {
  RunExit exit{};
  const char* kind = "halt";
  std::optional<uint64_t> steps;  // instructions executed, where they were counted
  int signal = 0;                 // SIGINT or SIGTERM for kind "signal"
  // Fault: what the instruction did ("word store to", "jump to", ...) and the limit it broke.
  std::string access;
  uint32_t limit = 0;
};

// Fills kind (and, for a fault, access and limit) from the exit. A stop is a timeout unless a
// signal asked for it; `m` is the machine as the fault left it.
RunReport Describe(const MachineState& m, const RunExit& exit, int signal,
                   std::optional<uint64_t> steps);

// "loop+0x6, prog.zs:12:9"; empty without symbols for the address.
std::string Where(const sym::Table* symbols, uint32_t address);

// The line for standard error, empty after a halt or trap 0:
// "zekrun: fault at 0x00000124 (loop+0x6, prog.zs:12:9): word store to 0x00100000 beyond the
// limit 0x0000F02C".
std::string ReportLine(const RunReport& r, const sym::Table* symbols, double timeoutSeconds,
                       uint64_t maxSteps);

// "SIGINT", "SIGTERM".
const char* SignalName(int signal);

}  // namespace zek::run
