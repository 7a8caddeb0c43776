#include "window.h"

#include <atomic>

#include "services/host_window.h"

#ifdef ZEK_HAVE_WINDOW
#include <SDL.h>

#include <semaphore>

#include "core/machine.h"
#include "services/display.h"
#include "services/frame.h"
#endif

namespace zek::dbg {

namespace {

std::atomic<bool> gOn{false};  // the window exists and its loop runs

#ifdef ZEK_HAVE_WINDOW
enum Event : int32_t { kResize, kRepaint, kEnd };

// The SDL pointers and texture size are used by the loop, by opening and by closing; the atomics
// and the semaphore are what other threads share with it.
struct DbgWindow {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int textureWidth = 0, textureHeight = 0;
  uint32_t event = 0;
  std::atomic<int> width{0}, height{0};  // the size asked for by kResize
  std::atomic<bool> repaintPending{false};
  // Starts empty, so RequestResize blocks until the loop has handled its kResize.
  std::binary_semaphore resized{0};
};

DbgWindow gWin;

void Push(Event code) {
  SDL_Event e{};
  e.type = gWin.event;
  e.user.code = code;
  SDL_PushEvent(&e);
}

void Paint() {
  // Cleared before the frame is read: a ShowFrame arriving during the painting then queues another
  // repaint instead of being lost.
  gWin.repaintPending.store(false);
  const int w = gDisplay.frameWidth.load(std::memory_order_relaxed);
  const int h = gDisplay.frameHeight.load(std::memory_order_relaxed);
  if (w <= 0 || h <= 0 || !gMachine.memory) return;
  // A texture's size is fixed, so a new frame size needs a new one. If creation fails, the null
  // pointer makes the next paint try again.
  if (!gWin.texture || gWin.textureWidth != w || gWin.textureHeight != h) {
    if (gWin.texture) SDL_DestroyTexture(gWin.texture);
    gWin.texture = SDL_CreateTexture(gWin.renderer, SDL_PIXELFORMAT_ARGB8888,
                                     SDL_TEXTUREACCESS_STREAMING, w, h);
    gWin.textureWidth = w;
    gWin.textureHeight = h;
  }
  if (!gWin.texture) return;
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(gWin.texture, nullptr, &pixels, &pitch) != 0) return;
  // The pitch is passed along because a locked row may be longer than w * 4 bytes.
  ConvertFrame(gMachine, gDisplay, static_cast<uint32_t*>(pixels), size_t(pitch), w, h);
  SDL_UnlockTexture(gWin.texture);
  SDL_RenderClear(gWin.renderer);
  SDL_RenderCopy(gWin.renderer, gWin.texture, nullptr, nullptr);
  SDL_RenderPresent(gWin.renderer);
}
#endif

}  // namespace

#ifdef ZEK_HAVE_WINDOW
bool WindowAvailable() {
  return true;
}

bool OpenWindow(std::string& error) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    error = SDL_GetError();
    return false;
  }
  // Without a display SDL falls back to drawing off screen, where nobody sees the window: refuse
  // that unless it was asked for by name.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  if (driver && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0) &&
      !(asked && SDL_strcasecmp(asked, driver) == 0)) {
    error = "no display to show it on (neither DISPLAY nor WAYLAND_DISPLAY reaches one)";
    SDL_Quit();
    return false;
  }
  gWin.event = SDL_RegisterEvents(1);
  gWin.window = SDL_CreateWindow("zekdbg", 64, 32, 256, 192, SDL_WINDOW_SHOWN);
  if (gWin.window) gWin.renderer = SDL_CreateRenderer(gWin.window, -1, 0);
  if (!gWin.window || !gWin.renderer || gWin.event == uint32_t(-1)) {
    error = SDL_GetError();
    CloseWindow();
    return false;
  }
  gOn.store(true);
  return true;
}

void RunWindowLoop() {
  SDL_Event e;
  bool end = false;
  while (!end && SDL_WaitEvent(&e)) {
    if (e.type == gWin.event) {
      switch (e.user.code) {
        case kResize:
          SDL_SetWindowSize(gWin.window, gWin.width.load(), gWin.height.load());
          gWin.resized.release();
          break;
        case kRepaint: Paint(); break;
        case kEnd: end = true; break;
        default: break;
      }
    } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED) {
      Paint();
    }
    // Closing the window ends nothing: the session goes on until quit.
  }
  gOn.store(false);
}

void ShowFrame() {
  // exchange returns the old value, so only the first of several calls pushes an event until Paint
  // clears the flag.
  if (gOn.load() && !gWin.repaintPending.exchange(true)) Push(kRepaint);
}

void EndWindow() {
  if (gOn.load()) Push(kEnd);
}

// The texture goes before its renderer and the renderer before its window. Call it only when the
// loop no longer runs.
void CloseWindow() {
  if (gWin.texture) SDL_DestroyTexture(gWin.texture);
  if (gWin.renderer) SDL_DestroyRenderer(gWin.renderer);
  if (gWin.window) SDL_DestroyWindow(gWin.window);
  gWin.texture = nullptr;
  gWin.renderer = nullptr;
  gWin.window = nullptr;
  SDL_Quit();
}
#else
bool WindowAvailable() {
  return false;
}
bool OpenWindow(std::string& error) {
  error = "this build has no window";
  return false;
}
void RunWindowLoop() {}
void ShowFrame() {}
void EndWindow() {}
void CloseWindow() {}
#endif

namespace {

enum HostState : int { kHostIdle, kHostOpen, kHostEnd };
std::atomic<int> gHost{kHostIdle};
std::atomic<int> gHostAnswer{0};  // 0 none yet, 1 opened, 2 refused
std::string gHostError;           // written before gHostAnswer

}  // namespace

void WindowHost() {
  for (;;) {
    const int state = gHost.load();
    if (state == kHostEnd) return;
    if (state == kHostOpen) {
      std::string error;
      const bool opened = OpenWindow(error);
      gHostError = error;
      gHost.store(kHostIdle);
      gHostAnswer.store(opened ? 1 : 2);
      gHostAnswer.notify_all();
      if (opened) {
        RunWindowLoop();
        CloseWindow();
      }
      continue;
    }
    gHost.wait(state);
  }
}

bool RequestWindow(std::string& error) {
  if (!WindowAvailable()) {
    error = "this build has no window";
    return false;
  }
  if (gOn.load()) return true;  // open already
  gHostAnswer.store(0);
  gHost.store(kHostOpen);
  gHost.notify_all();
  gHostAnswer.wait(0);
  if (gHostAnswer.load() == 1) return true;
  error = gHostError;
  return false;
}

void WindowHostEnd() {
  EndWindow();
  gHost.store(kHostEnd);
  gHost.notify_all();
}

}  // namespace zek::dbg

// The services' window side. The display service's resize waits until the window has taken the
// size; repaint requests are picked up at the next stop.
namespace zek::window {

// Must not be called on the loop's own thread: it would wait for a release that only that loop
// gives.
void RequestResize(int outerWidth, int outerHeight) {
#ifdef ZEK_HAVE_WINDOW
  // With no loop running nothing would release the semaphore, and the acquire below would wait
  // forever.
  if (!dbg::gOn.load()) return;
  // Both sizes are stored before the push, so the loop finds them when it handles the event.
  dbg::gWin.width.store(outerWidth);
  dbg::gWin.height.store(outerHeight);
  dbg::Push(dbg::kResize);
  dbg::gWin.resized.acquire();
#else
  static_cast<void>(outerWidth);
  static_cast<void>(outerHeight);
#endif
}

void InvalidateAll() {}
void InvalidateRect(int, int, int, int) {}
void RequestClose() {}

}  // namespace zek::window
