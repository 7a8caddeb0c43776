// The worker thread's stack and priority on Windows.
#include <windows.h>

#include "services/worker_thread.h"

namespace zek::worker_thread {

// Threads get the stack reserve of the executable's header (2 MiB with mingw-w64), far more than
// the worker needs.
void PrepareStack() {}

void LowerPriority() {
  ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace zek::worker_thread
