// The worker thread and its loop over the machine's exits.
#include "services/worker.h"

#include <system_error>

#include "services/display.h"
#include "services/files.h"
#include "services/host_window.h"
#include "services/worker_thread.h"

namespace zek {

// StartWorker hands the machine to one thread, where ServiceLoop alternates between RunEngine and
// ServeExit until an exit ends the run. State crosses threads through gWorker: RequestStop sets
// its stop flag, and the loop leaves the last exit there before it sets the finished bit and
// requests the close.
WorkerControl gWorker;

bool StartWorker(MachineState& m, std::string* why, const WorkerOptions& options) {
  if (why) why->clear();
  if (m.status.load(std::memory_order_relaxed) & (kLoading | kWorkerStarted)) return false;
  m.status.fetch_or(kWorkerStarted, std::memory_order_relaxed);
  worker_thread::PrepareStack();
  const RunPolicy policy =
      options.stoppable ? RunPolicy::Stoppable(gWorker.stop) : DefaultRunPolicy();
  try {
    // The policy and engine are copied, as `options` may be gone when the thread runs; `m` is held
    // by reference and must outlive the thread.
    m.worker = std::thread([&m, policy, engine = options.engine] {
      worker_thread::LowerPriority();
      ServiceLoop(m, policy, engine);
    });
  } catch (const std::system_error& e) {
    // The started bit stays: the machine is never run.
    if (why) *why = e.what();
    return false;
  }
  return true;
}

bool ServeExit(MachineState& m, const RunExit& exit) {
  if (exit.kind != ExitKind::Trap || exit.code == 0) return false;
  if (exit.code == 1) DisplayService(m);
  if (exit.code == 3) FileService(m);
  return true;
}

void ServiceLoop(MachineState& m, const RunPolicy& policy, Engine engine) {
  RunExit exit;
  do {
    exit = RunEngine(m, policy, engine);
  } while (ServeExit(m, exit));
  gWorker.lastExit = exit;
  m.status.fetch_or(kRunFinished, std::memory_order_relaxed);
  window::RequestClose();
}

void ServiceLoop(MachineState& m) {
  ServiceLoop(m, DefaultRunPolicy());
}

void RequestStop() {
  gWorker.stop.store(true, std::memory_order_relaxed);
}

}  // namespace zek
