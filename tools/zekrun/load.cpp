// The load runs on a thread of its own when there is a time limit, so that the limit holds
// while opening or reading blocks; without one it runs here.
#include "load.h"

#include <chrono>
#include <future>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace zek::run {

namespace {

using Clock = std::chrono::steady_clock;

TimedLoad LoadHere(const std::string& path) {
  TimedLoad t;
  try {
    t.result = LoadImageFile(path, gMachine);
  } catch (const std::bad_alloc&) {
    t.outOfMemory = true;
  }
  return t;
}

}  // namespace

TimedLoad LoadWithin(const std::string& path, double timeoutSeconds) {
  const auto start = Clock::now();
  const auto spent = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  if (timeoutSeconds < 0) {
    TimedLoad t = LoadHere(path);
    t.seconds = spent();
    return t;
  }
  // Shared with the loading thread, which may outlive this call when the time runs out.
  auto task = std::make_shared<std::packaged_task<TimedLoad()>>([path] { return LoadHere(path); });
  std::future<TimedLoad> done = task->get_future();
  try {
    std::thread([task] { (*task)(); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: load here, without the limit.
    TimedLoad t = LoadHere(path);
    t.seconds = spent();
    return t;
  }
  if (done.wait_for(std::chrono::duration<double>(timeoutSeconds)) != std::future_status::ready) {
    TimedLoad t;
    t.finished = false;
    t.seconds = spent();
    return t;
  }
  TimedLoad t = done.get();
  t.seconds = spent();
  return t;
}

double TimeLeft(double timeoutSeconds, double spent) {
  if (timeoutSeconds < 0) return timeoutSeconds;
  return timeoutSeconds > spent ? timeoutSeconds - spent : 0;
}

}  // namespace zek::run
