// The window side of the services on SDL's dummy video driver: requests made on another thread
// (the worker's place) reach the window thread, the waiting ones return once handled, and a
// tight loop of repaint requests leaves at most one event in the queue.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/sdl_window.h"
#include "services/host_window.h"

namespace zek::sdl {
namespace {

class WindowEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::string error;
    ASSERT_TRUE(CreateMainWindow(1, error)) << error;
  }
};

int QueuedRepaints() {
  SDL_PumpEvents();
  SDL_Event events[16];
  const Uint32 type = gWindow.eventBase + kRepaintEvent;
  return SDL_PeepEvents(events, 16, SDL_PEEKEVENT, type, type);
}

TEST_F(WindowEvents, RepaintRequestsInATightLoopCoalesce) {
  std::thread worker([] {
    for (int i = 0; i < 100000; ++i) {
      if (i % 2)
        window::InvalidateAll();
      else
        window::InvalidateRect(0, 0, 10, 10);
    }
  });
  worker.join();
  EXPECT_EQ(QueuedRepaints(), 1);
  // Once painted, the next request queues an event again.
  Paint();
  std::thread again([] { window::InvalidateAll(); });
  again.join();
  EXPECT_EQ(QueuedRepaints(), 2);
}

TEST_F(WindowEvents, ResizeIsTakenBeforeTheWorkerGoesOnAndCloseEndsTheLoop) {
  std::atomic<int> widthSeen{0}, heightSeen{0};
  std::thread worker([&] {
    window::RequestResize(300 + BorderWidth(), 200 + BorderHeight());
    int w = 0, h = 0;
    SDL_GetWindowSize(gWindow.window, &w, &h);  // read only: the window thread is waiting
    widthSeen = w;
    heightSeen = h;
    for (int i = 0; i < 1000; ++i) window::InvalidateAll();
    window::RequestClose();
  });
  RunMessageLoop();
  worker.join();
  EXPECT_EQ(widthSeen.load(), 300);
  EXPECT_EQ(heightSeen.load(), 200);
  // The loop ended; the window is still there.
  EXPECT_EQ(SDL_GetWindowFromID(SDL_GetWindowID(gWindow.window)), gWindow.window);
  EXPECT_FALSE(gWindow.repaintPending.load());
}

TEST_F(WindowEvents, RequestsOnTheWindowThreadDoNotWait) {
  window::RequestResize(120 + BorderWidth(), 90 + BorderHeight());
  int w = 0, h = 0;
  ClientSize(w, h);
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 90);
  window::RequestClose();
  RunMessageLoop();  // returns at once
  EXPECT_TRUE(gWindow.quit);
}

}  // namespace
}  // namespace zek::sdl
