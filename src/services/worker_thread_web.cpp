// The worker thread in the WebAssembly build, which runs the machine in slices on the page's
// own thread and never starts the worker: nothing to prepare.
#include "services/worker_thread.h"

namespace zek::worker_thread {

void PrepareStack() {}

void LowerPriority() {}

}  // namespace zek::worker_thread
