// The worker thread: runs the machine and serves its exits (1 display, 3 files, 0 ends the run).
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "core/machine.h"
#include "engine/engine.h"
#include "exec/run.h"

namespace zek {

// The worker's stack. The file service and the C library need far more than the 4 KiB a bare
// interpreter would, and Linux refuses stacks below 16 KiB.
inline constexpr size_t kWorkerStackBytes = 256 * 1024;

// What the worker shares with the thread that started it. One process-wide instance, gWorker.
struct WorkerControl {
  // Set by RequestStop: the machine stops at its next backward transfer, call or service call.
  std::atomic<bool> stop{false};
  // The exit that ended the run. Written by the worker before its close request; read after the
  // close request was seen (or the thread joined).
  RunExit lastExit{};
};

extern WorkerControl gWorker;

struct WorkerOptions {
  // Run under the stop policy, so RequestStop can end the run; otherwise the default policy.
  bool stoppable = false;
  // The engine that runs the machine.
  Engine engine = DefaultEngine();
};

// Starts the worker on the one machine unless it is loading (or failed to load) or was started
// before. The thread runs ServiceLoop one step below normal priority and is kept in m.worker.
// Returns false when no thread was started; `why` then says why, empty for a refusal.
// The thread may still run when the host ends: leave with std::_Exit / quick_exit, or join it
// after the close request, since static destructors free machine memory.
bool StartWorker(MachineState& m = gMachine, std::string* why = nullptr,
                 const WorkerOptions& options = {});

// Serves one exit of a run: the display service for trap 1, the file service for trap 3, the
// clock and input services for traps 4 and 5 when the image's tag asks for them, nothing for
// other traps. False when the exit ends the run: a halt, a fault, trap 0, a spent budget, a stop
// or a breakpoint, or a clock wait cut short by the end of the run.
bool ServeExit(MachineState& m, const RunExit& exit);

// Runs on `engine` under `policy` until an exit, as RunEngine does; when the virtual clock counts
// instructions (ClockCountsSteps), in budgeted slices whose steps advance it. Unbounded and stop
// policies only; others run as given.
RunExit RunClocked(MachineState& m, const RunPolicy& policy, Engine engine);

// Runs the machine on `engine` under `policy` and serves its exits until one ends the run; keeps
// that exit in gWorker.lastExit, sets the run-finished bit and sends the close request
// (window::RequestClose), returning once it was handled.
void ServiceLoop(MachineState& m, const RunPolicy& policy, Engine engine = DefaultEngine());
void ServiceLoop(MachineState& m = gMachine);  // under DefaultRunPolicy()

// Asks a stoppable worker to stop at the next instruction boundary where it looks; a clock wait
// under way ends at once.
void RequestStop();

}  // namespace zek
