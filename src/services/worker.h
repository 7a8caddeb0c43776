// The worker thread: runs the machine and serves its exits (1 display, 3 files, 0 ends the run).
#pragma once

#include <cstddef>

#include "core/machine.h"

namespace zek {

// The worker's stack. The file service and the C library need far more than the 4 KiB a bare
// interpreter would, and Linux refuses stacks below 16 KiB.
inline constexpr size_t kWorkerStackBytes = 256 * 1024;

// Starts the worker on the one machine unless it is loading (or failed to load) or was started
// before. The thread runs ServiceLoop one step below normal priority and is kept in m.worker.
// The thread may still run when the host ends: leave with std::_Exit / quick_exit, or join it
// after the close request, since static destructors free machine memory.
void StartWorker(MachineState& m = gMachine);

// Runs the machine until exit code 0, serving traps 1 and 3; then sets the run-finished bit and
// sends the close request (window::RequestClose), returning once it was handled.
void ServiceLoop(MachineState& m = gMachine);

}  // namespace zek
