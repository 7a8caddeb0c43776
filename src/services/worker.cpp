// The worker thread and its loop over the machine's exits.
#include "services/worker.h"

#include <system_error>

#include "core/image.h"
#include "services/clock.h"
#include "services/display.h"
#include "services/files.h"
#include "services/host_window.h"
#include "services/input.h"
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
  switch (exit.code) {
    case 1: DisplayService(m); break;
    case 3: FileService(m); break;
    case 4:
      if (ExtensionFeatures(m.header) & kExtClock) return ClockService(m);
      break;
    case 5:
      if (ExtensionFeatures(m.header) & kExtInput) InputService(m);
      break;
    default: break;
  }
  return true;
}

RunExit RunClocked(MachineState& m, const RunPolicy& policy, Engine engine) {
  const bool plain =
      policy.kind == RunPolicy::Kind::Unbounded || policy.kind == RunPolicy::Kind::Stop;
  if (!plain || !ClockCountsSteps(m)) return RunEngine(m, policy, engine);
  // Slices long enough that the budget's checks cost little, short enough that a stop request
  // is seen soon.
  constexpr uint64_t kSlice = uint64_t{1} << 20;
  for (;;) {
    if (policy.stop && policy.stop->load(std::memory_order_relaxed))
      return {ExitKind::Stop, 0, m.S[kSavedPC], 0, 0};
    uint64_t left = kSlice;
    const RunExit exit = RunEngine(m, RunPolicy::Budgeted(left), engine);
    AdvanceClock(kSlice - left);
    if (exit.kind != ExitKind::Budget) return exit;
  }
}

void ServiceLoop(MachineState& m, const RunPolicy& policy, Engine engine) {
  RunExit exit;
  do {
    exit = RunClocked(m, policy, engine);
  } while (ServeExit(m, exit));
  // A service trap ends the run only when a clock wait was cut short by a stop.
  if (exit.kind == ExitKind::Trap && exit.code != 0)
    exit = {ExitKind::Stop, 0, m.S[kSavedPC], 0, 0};
  // The last frame drawn is shown, whether or not a slot came after it.
  HoldRepaints(false);
  gWorker.lastExit = exit;
  m.status.fetch_or(kRunFinished, std::memory_order_relaxed);
  window::RequestClose();
}

void ServiceLoop(MachineState& m) {
  ServiceLoop(m, DefaultRunPolicy());
}

void RequestStop() {
  gWorker.stop.store(true, std::memory_order_relaxed);
  CancelClockWaits();
}

}  // namespace zek
