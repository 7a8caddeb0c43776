/*
 * Adapts the interpreter's loops to the dispatcher: each advances a local copy of pc, which the
 * exit then carries back.
 */
#include "jit/interpret.h"

namespace zek::jit {

RunExit Interpret(MachineState& m, uint32_t pc, uint64_t count, uint64_t& ran, Handover handover) {
  uint64_t left = count;
  RunExit exit = RunStretch(m, pc, left, handover.bits, handover.span);
  // A handover can come early: count 100 with 30 left gives ran 70, which the dispatcher charges
  // to its budget.
  ran = count - left;
  exit.pc = pc;
  return exit;
}

RunExit InterpretPasses(MachineState& m, uint32_t pc, uint32_t& passes,
                        const std::atomic<bool>* stop, Handover handover) {
  RunExit exit = RunPasses(m, pc, passes, stop, handover.bits, handover.span);
  exit.pc = pc;
  return exit;
}

}  // namespace zek::jit
