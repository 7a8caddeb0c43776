/*
 * Turns the way a run ended into a RunReport, and that report into one line of text. Describe
 * reads the machine for a fault's details while it is still as the fault left it; ReportLine then
 * works from the stored report alone. The kind words join the two: ReportLine compares against the
 * strings Describe assigned, so a changed word must change in both, or it falls through to the
 * trap text.
 */
#include "report.h"

#include <csignal>
#include <cstdio>
#include <string_view>

#include "exec/fault_text.h"

namespace zek::run {

namespace {

std::string Hex32(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

}  // namespace

const char* SignalName(int signal) {
  // Any number but SIGTERM reads as SIGINT, 0 included, so this fits only a report of kind
  // "signal".
  return signal == SIGTERM ? "SIGTERM" : "SIGINT";
}

RunReport Describe(const MachineState& m, const RunExit& exit, int signal,
                   std::optional<uint64_t> steps) {
  RunReport r;
  r.exit = exit;
  r.steps = steps;
  switch (exit.kind) {
    case ExitKind::Halt: r.kind = "halt"; break;
    case ExitKind::Trap: r.kind = "trap"; break;
    case ExitKind::Budget: r.kind = "steps"; break;
    case ExitKind::Breakpoint:  // zekrun sets none
    case ExitKind::Stop:
      r.kind = signal ? "signal" : "timeout";
      r.signal = signal;
      break;
    case ExitKind::Fault: {
      r.kind = "fault";
      const FaultFacts f = DescribeFault(m, exit);
      r.access = f.access;
      r.limit = f.limit;
      break;
    }
  }
  return r;
}

std::string Where(const sym::Table* symbols, uint32_t address) {
  if (!symbols) return {};
  std::string where = sym::LabelText(*symbols, address);
  const std::string location = sym::LocationText(*symbols, address);
  // The comma is added only after a label; a location alone stands without one.
  if (!location.empty()) where += (where.empty() ? "" : ", ") + location;
  return where;
}

std::string ReportLine(const RunReport& r, const sym::Table* symbols, double timeoutSeconds,
                       uint64_t maxSteps) {
  const std::string_view kind = r.kind;
  if (kind == "halt" || (kind == "trap" && r.exit.code == 0)) return {};
  // A fault is placed by its own `at`, the other kinds by the exit's pc.
  const uint32_t at = kind == "fault" ? r.exit.at : r.exit.pc;
  std::string where = Where(symbols, at);
  where = Hex32(at) + (where.empty() ? "" : " (" + where + ")");
  if (kind == "fault") return "zekrun: " + FaultText({r.access, r.limit}, r.exit.address, where);
  if (kind == "steps")
    return "zekrun: stopped after " + std::to_string(maxSteps) + " instructions at " + where;
  if (kind == "signal")
    return std::string("zekrun: stopped by ") + SignalName(r.signal) + " at " + where;
  if (kind == "timeout") {
    char seconds[32];
    // %g drops trailing zeros: 2.0 prints as "2", 0.5 as "0.5".
    std::snprintf(seconds, sizeof seconds, "%g", timeoutSeconds);
    return std::string("zekrun: timed out after ") + seconds + " s at " + where;
  }
  return "zekrun: trap " + std::to_string(r.exit.code) + " without a handler at " + where;
}

}  // namespace zek::run
