// The platform's part of the worker thread: what std::thread cannot say by itself about the
// stack and the priority. One implementation is built per platform.
#pragma once

namespace zek::worker_thread {

// Before the thread is made: makes sure new threads get at least kWorkerStackBytes of stack.
void PrepareStack();

// On the worker, first thing: one step below normal priority. A failure is ignored.
void LowerPriority();

}  // namespace zek::worker_thread
