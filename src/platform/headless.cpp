// The window side without a window: requests are recorded and answered at once, and the close
// request wakes whoever waits for the end of the run.
#include "platform/headless.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "services/host_window.h"

namespace zek::platform {

namespace {

// One mutex guards all the fields, so the requesting thread and the waiting or reading thread may
// differ.
struct Headless {
  std::mutex lock;
  std::condition_variable closed;
  // Stays set until ResetHeadless, so a close requested before the wait begins still ends it.
  bool closeRequested = false;
  int outerWidth = 0;
  int outerHeight = 0;
  int resizes = 0;
  int invalidates = 0;
};

Headless gHeadless;

}  // namespace

void ResetHeadless() {
  std::lock_guard<std::mutex> hold(gHeadless.lock);
  gHeadless.closeRequested = false;
  gHeadless.outerWidth = gHeadless.outerHeight = 0;
  gHeadless.resizes = gHeadless.invalidates = 0;
}

bool WaitForClose(double timeoutSeconds) {
  std::unique_lock<std::mutex> hold(gHeadless.lock);
  // Tested under the lock before sleeping and after each wakeup, so a spurious wakeup does not end
  // the wait.
  const auto done = [] { return gHeadless.closeRequested; };
  if (timeoutSeconds < 0) {
    gHeadless.closed.wait(hold, done);
    return true;
  }
  // Returns the flag as it stands at the end; a timeout of 0 just polls it.
  return gHeadless.closed.wait_for(hold, std::chrono::duration<double>(timeoutSeconds), done);
}

// One lock covers both reads, so width and height come from the same request.
void LastResize(int& outerWidth, int& outerHeight) {
  std::lock_guard<std::mutex> hold(gHeadless.lock);
  outerWidth = gHeadless.outerWidth;
  outerHeight = gHeadless.outerHeight;
}

int ResizeCount() {
  std::lock_guard<std::mutex> hold(gHeadless.lock);
  return gHeadless.resizes;
}

int InvalidateCount() {
  std::lock_guard<std::mutex> hold(gHeadless.lock);
  return gHeadless.invalidates;
}

}  // namespace zek::platform

namespace zek::window {

void RequestResize(int outerWidth, int outerHeight) {
  std::lock_guard<std::mutex> hold(platform::gHeadless.lock);
  platform::gHeadless.outerWidth = outerWidth;
  platform::gHeadless.outerHeight = outerHeight;
  // Repeats count too: two requests for 640 x 480 add 2.
  ++platform::gHeadless.resizes;
}

void InvalidateAll() {
  std::lock_guard<std::mutex> hold(platform::gHeadless.lock);
  ++platform::gHeadless.invalidates;
}

// The rectangle is ignored; even an empty one adds 1.
void InvalidateRect(int, int, int, int) {
  std::lock_guard<std::mutex> hold(platform::gHeadless.lock);
  ++platform::gHeadless.invalidates;
}

void RequestClose() {
  std::lock_guard<std::mutex> hold(platform::gHeadless.lock);
  // Set under the lock, so a waiter between its test and its sleep cannot miss the notification.
  platform::gHeadless.closeRequested = true;
  platform::gHeadless.closed.notify_all();
}

}  // namespace zek::window
