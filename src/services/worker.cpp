// The worker thread and its loop over the machine's exits.
#include "services/worker.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/window.h"
#include "services/display.h"
#include "services/files.h"

namespace zek {

namespace {

// std::thread takes the process's default thread attributes; raise their stack size when it is
// below what the worker needs.
void EnsureWorkerStack() {
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) != 0) return;
  size_t size = 0;
  if (pthread_attr_getstacksize(&attr, &size) == 0 && size < kWorkerStackBytes &&
      pthread_attr_setstacksize(&attr, kWorkerStackBytes) == 0) {
    pthread_setattr_default_np(&attr);
  }
  pthread_attr_destroy(&attr);
}

// One step below normal: the nice value of this thread alone, plus one. Failure is ignored.
void LowerPriority() {
  const auto tid = static_cast<id_t>(::gettid());
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, tid);
  if (errno == 0) ::setpriority(PRIO_PROCESS, tid, nice + 1);
}

}  // namespace

void StartWorker(MachineState& m) {
  if (m.status.load(std::memory_order_relaxed) & (kLoading | kWorkerStarted)) return;
  m.status.fetch_or(kWorkerStarted, std::memory_order_relaxed);
  EnsureWorkerStack();
  try {
    m.worker = std::thread([&m] {
      LowerPriority();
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
  platform::RequestClose();
}

}  // namespace zek
