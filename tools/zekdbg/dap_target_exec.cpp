// The adapter's debugger target, run straight on the execution layer: breakpoints through the
// breakpoint policy, single steps through a budget of one, services served between runs.
#include "dap_target.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "exec/run.h"
#include "services/worker.h"

namespace zek::dap {

namespace {

// TargetSetBreakpoints keeps this free of duplicates as well as sorted, because IsBreakpoint
// bisects it. ContinueRun gives the same list to the run policy.
std::vector<uint32_t> gBreakpoints;  // ascending
// Once set it stays set until TargetClearPause, so a request left over from before also ends the
// next ContinueRun.
std::atomic<bool> gPause{false};

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

bool IsBreakpoint(uint32_t pc) {
  return std::binary_search(gBreakpoints.begin(), gBreakpoints.end(), pc);
}

// Turns a run's exit into a stop, serving a service call. nullopt when the machine goes on.
std::optional<Stop> Settle(const RunExit& e) {
  switch (e.kind) {
    case ExitKind::Halt: return Stop{StopReason::Exited, "halt", 0};
    case ExitKind::Trap:
      // Trap code 0 ends the program. Any other code is a service call, which ServeExit carries
      // out before the caller goes on.
      if (e.code == 0) return Stop{StopReason::Exited, "trap 0", 0};
      ServeExit(gMachine, e);
      return std::nullopt;
    case ExitKind::Fault:
      return Stop{StopReason::Fault,
                  "fault at " + Hex(e.at) + ": access or target " + Hex(e.address) +
                      " beyond the limit " + Hex(gMachine.limit),
                  0};
    case ExitKind::Stop: return Stop{StopReason::Pause, "", 0};
    case ExitKind::Breakpoint: return Stop{StopReason::Breakpoint, "", 0};
    // A spent budget is not a stop in itself; StepOne turns this nullopt into a Step stop.
    case ExitKind::Budget: return std::nullopt;
  }
  return std::nullopt;
}

// Runs one instruction. If it is a service trap, Settle serves it within the same step, so the
// reported Step comes after the service. A halt or a fault is reported in place of the Step.
Stop StepOne() {
  uint64_t budget = 1;
  const RunExit e = Run(gMachine, RunPolicy::Budgeted(budget));
  if (auto s = Settle(e)) return *s;
  return Stop{StopReason::Step, "", 0};
}

Stop ContinueRun() {
  const std::atomic<bool>& stop = gPause;
  // Goes round again after each served service call, so one Continue may span many runs.
  for (;;) {
    const RunExit e = Run(gMachine, RunPolicy::WithBreakpoints(gBreakpoints, &stop));
    if (auto s = Settle(e)) return *s;
    // A resumed run does not stop at its first instruction: look at it here.
    if (IsBreakpoint(gMachine.S[kSavedPC])) return Stop{StopReason::Breakpoint, "", 0};
    // Catches a pause requested while the service call was being served, before another run
    // starts.
    if (stop.load()) return Stop{StopReason::Pause, "", 0};
  }
}

}  // namespace

bool TargetLoad(const std::string& image, const std::string&, std::string& error) {
  if (!LoadImage(image)) {
    error = "cannot load " + image;
    return false;
  }
  return true;
}

bool TargetCanReverse() {
  return false;
}

// Replaces the whole list rather than adding to it: {0x20, 0x10, 0x20} becomes {0x10, 0x20}. An
// empty list removes all breakpoints.
void TargetSetBreakpoints(const std::vector<uint32_t>& addresses) {
  gBreakpoints = addresses;
  std::sort(gBreakpoints.begin(), gBreakpoints.end());
  gBreakpoints.erase(std::unique(gBreakpoints.begin(), gBreakpoints.end()), gBreakpoints.end());
}

void TargetRequestPause() {
  gPause.store(true);
}
void TargetClearPause() {
  gPause.store(false);
}

Stop TargetResume(Motion motion) {
  switch (motion) {
    case Motion::Continue: return ContinueRun();
    // Line, Over and Out move by one instruction too, since TargetSourceAt and TargetAddressOfLine
    // have no source positions to give here.
    case Motion::Instruction:
    case Motion::Line:
    case Motion::Over:
    case Motion::Out: return StepOne();
    // The machine is left untouched for the remaining motions.
    default: return Stop{StopReason::Step, "reverse execution is not available", 0};
  }
}

MachineState& TargetMachine() {
  return gMachine;
}

std::optional<SourcePos> TargetSourceAt(uint32_t) {
  return std::nullopt;
}

std::optional<uint32_t> TargetAddressOfLine(const std::string&, int, int&) {
  return std::nullopt;
}

std::string TargetSymbolize(uint32_t) {
  return "";
}

std::optional<uint32_t> TargetEvaluate(const std::string& expression, std::string& error) {
  std::string e;
  for (char c : expression)
    if (!std::isspace(static_cast<unsigned char>(c)))
      e.push_back(static_cast<char>(std::tolower(c)));
  // The register test comes first but looks only at the first letter, so "x10" is X[10] while
  // "0x10" is the number 16.
  if (e.size() >= 2 && (e[0] == 'r' || e[0] == 's' || e[0] == 'x')) {
    char* end = nullptr;
    const long n = std::strtol(e.c_str() + 1, &end, 10);
    // The range check guards the array index. "r16" fails it, then fails as a number because
    // strtoull stops at the letter, and ends in the error below.
    if (*end == '\0' && n >= 0 && n < 16) {
      const MachineState& m = gMachine;
      return e[0] == 'r' ? m.R[n] : e[0] == 's' ? m.S[n] : m.X[n];
    }
  }
  char* end = nullptr;
  const unsigned long long v = std::strtoull(e.c_str(), &end, 0);
  // The empty test is needed because strtoull on an empty text also leaves end at the terminator.
  // Base 0 reads "0x1F" as hex and "010" as octal 8.
  if (!e.empty() && *end == '\0' && v <= 0xFFFFFFFFull) return static_cast<uint32_t>(v);
  error = "cannot evaluate \"" + expression + "\"";
  return std::nullopt;
}

}  // namespace zek::dap
