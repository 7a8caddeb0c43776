// The worker thread and its loop over the machine's exits.
#include "services/worker.h"

#include <system_error>

#include "services/display.h"
#include "services/files.h"
#include "services/host_window.h"
#include "services/worker_thread.h"

namespace zek {

void StartWorker(MachineState& m) {
  if (m.status.load(std::memory_order_relaxed) & (kLoading | kWorkerStarted)) return;
  m.status.fetch_or(kWorkerStarted, std::memory_order_relaxed);
  worker_thread::PrepareStack();
  try {
    m.worker = std::thread([&m] {
      worker_thread::LowerPriority();
      ServiceLoop(m);
    });
  } catch (const std::system_error&) {
    // Not reported: the machine never runs and the window stays until the user closes it.
  }
}

void ServiceLoop(MachineState& m) {
  for (;;) {
    const uint32_t code = RunMachine(m);
    if (code == 0) break;
    if (code == 1) DisplayService(m);
    if (code == 3) FileService(m);
  }
  m.status.fetch_or(kRunFinished, std::memory_order_relaxed);
  window::RequestClose();
}

}  // namespace zek
