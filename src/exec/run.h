// Running the machine: why a run ended, and the policies a run follows.
//
// Run executes from S2 until an exit and returns what it was; RunMachine is the same run under the
// default policy, reduced to the exit code. The policy decides what besides the program can end a
// run: nothing (unbounded), a spent instruction budget, a stop request from another thread, or a
// breakpoint. Each policy has its own loop, so the unbounded one pays for none of the others.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "core/machine.h"

namespace zek {

enum class ExitKind : uint8_t {
  Halt,        // opcode 0xFF
  Fault,       // an access or a target beyond its limit
  Trap,        // a trap without a handler; code is its number (0 ends the run like a halt)
  Budget,      // the instruction budget was spent; pc is the first instruction not run
  Stop,        // a stop request was seen; pc is the next instruction
  Breakpoint,  // pc reached a breakpoint, which has not run, or a watched range was stored into
};

struct RunExit {
  ExitKind kind;
  uint32_t code;     // the exit code RunMachine returns: the trap number for Trap, else 0
  uint32_t pc;       // what S2 received
  uint32_t at;       // Fault: address of the faulting instruction
  uint32_t address;  // Fault: the access address or the target that failed its check
};

// "halt", "fault", "trap", "budget", "stop", "breakpoint".
const char* ExitKindName(ExitKind kind);

// What may end a run besides the program. A stop request is checked when the run starts (so a
// request made while a service ran is seen before the machine goes on), at every taken backward
// jump, branch or return and at every taken call or trap into a handler: those are the only ways
// back to code already run, so any loop sees it.
struct RunPolicy {
  enum class Kind : uint8_t { Unbounded, Budget, Stop, Breakpoints };
  Kind kind = Kind::Unbounded;
  // Budget, and Breakpoints when set: instructions left; each instruction spends 1, a run that
  // finds it 0 ends (a Budget exit).
  uint64_t* budget = nullptr;
  // Stop, and Breakpoints when set: the request, set by another thread.
  const std::atomic<bool>* stop = nullptr;
  // Breakpoints: addresses in ascending order. The run ends before an instruction at one of them,
  // except the first instruction of the run, so a run resumed at a breakpoint goes past it; and
  // (a Breakpoint exit too) before the instruction after a store into a range of gWatchRanges
  // (exec/store.h), which the run finds with its `hit` cleared.
  std::span<const uint32_t> breakpoints;

  static RunPolicy Unbounded() { return {}; }
  static RunPolicy Budgeted(uint64_t& left) { return {Kind::Budget, &left, nullptr, {}}; }
  static RunPolicy Stoppable(const std::atomic<bool>& stop) {
    return {Kind::Stop, nullptr, &stop, {}};
  }
  static RunPolicy WithBreakpoints(std::span<const uint32_t> sorted,
                                   const std::atomic<bool>* stop = nullptr,
                                   uint64_t* budget = nullptr) {
    return {Kind::Breakpoints, budget, stop, sorted};
  }
};

// Runs from S2 until an exit; stores the PC into S2 and returns why the run ended.
RunExit Run(MachineState& m, const RunPolicy& policy);

namespace policy {
struct Breakpoints;
}
// The loop state and the policy of a Breakpoints run, for the loops that run one: fills `filter`
// (kFilterMask + 1 bytes) and the policy, which writes back into `left` and `spent`.
policy::Breakpoints BreakpointPolicy(const RunPolicy& p, uint8_t* filter, uint64_t& left,
                                     bool& spent);
// After a Breakpoints run: the budget written back and a spent budget reported as a Budget exit.
RunExit FinishBreakpointRun(const RunPolicy& p, RunExit e, uint64_t left, bool spent);

// The fast loop under a budget from `pc`, leaving the next PC there and S2 alone: another
// engine's stretches of interpretation, inside what is one run for the machine (S2 reads and
// writes in it act as in that run). With `code` (one bit per byte below codeSpan), it also ends
// with a Stop exit at a stop point whose target has its bit set.
RunExit RunStretch(MachineState& m, uint32_t& pc, uint64_t& budget, const uint8_t* code = nullptr,
                   uint32_t codeSpan = 0);
// The same without a budget: ends with a Stop exit after about `passes` stop points (taken
// backward transfers, calls), at a request in *stop (may be null), or at a stop point whose
// target has its bit set in `code` (one bit per byte below codeSpan; may be null). Leaves the
// stop points it did not use in `passes`.
RunExit RunPasses(MachineState& m, uint32_t& pc, uint32_t& passes, const std::atomic<bool>* stop,
                  const uint8_t* code = nullptr, uint32_t codeSpan = 0);

// A stretch of a Breakpoints run from `pc` under `p` (made by BreakpointPolicy, its `left` the
// stretch's budget), with stores reported to gStoreWatch and gWatchRanges, leaving the next PC
// there and S2 alone: the translating engine's interpreted code inside a debugger's run.
RunExit RunBreakpointStretch(MachineState& m, uint32_t& pc, const policy::Breakpoints& p);

// The policy the hosts run under: unbounded, or in fuzzing builds the budget in gStepBudget.
RunPolicy DefaultRunPolicy();

// Runs until a halt, a memory fault or a trap without a handler; returns the exit code (0..255)
// and leaves the PC in S2.
uint32_t RunMachine(MachineState& m = gMachine);

#ifdef ZEK_STEP_BUDGET
// Instructions left before a run under the default policy stops as if halted (fuzzing builds).
extern uint64_t gStepBudget;
#endif

}  // namespace zek
