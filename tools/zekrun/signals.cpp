/*
 * The handler notes the first signal and raises gWorker.stop for the running machine to see;
 * CaughtSignal afterwards tells which signal it was.
 */
#include "signals.h"

#include <atomic>
#include <csignal>

#include "services/worker.h"

namespace zek::run {

namespace {

std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

extern "C" void OnStopSignal(int signal) {
  int none = 0;
  // Succeeds only while gSignal is 0, so a SIGTERM after SIGINT leaves SIGINT recorded.
  gSignal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
  gWorker.stop.store(true, std::memory_order_relaxed);
#ifdef _WIN32
  // The C runtime resets the handler before calling it: a second signal ends the process.
  static_cast<void>(signal);
#endif
}

}  // namespace

void CatchStopSignals() {
#ifdef _WIN32
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
#else
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND restores the default action on the first delivery; SA_RESTART lets interrupted
  // system calls resume where they can.
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
}

int CaughtSignal() {
  return gSignal.load(std::memory_order_relaxed);
}

}  // namespace zek::run
