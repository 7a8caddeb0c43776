// The main window, its events and the message loop; the worker's requests arrive as SDL events
// (SDL_PushEvent is thread-safe) and are handled here on the window thread.
#include "platform/sdl_window.h"

#include <SDL_syswm.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/machine.h"
#include "platform/sdl_input.h"
#include "platform/window_scale.h"
#include "services/display.h"
#include "services/host_window.h"
#include "services/screenshot.h"

namespace zek::sdl {

MainWindow gWindow;

namespace {

constexpr uint64_t kFrameWaitMs = 1000;

bool OnWindowThread() {
  return std::this_thread::get_id() == gWindow.windowThread;
}

// The screen's usable area (without panels) where the window is; false when SDL cannot tell.
bool UsableArea(SDL_Rect& area) {
  const int display = SDL_GetWindowDisplayIndex(gWindow.window);
  return display >= 0 && SDL_GetDisplayUsableBounds(display, &area) == 0 && area.w > 0 &&
         area.h > 0;
}

// A note on stderr when the window for a width x height frame at `scale`, its outer corner at
// (outerLeft, outerTop), reaches beyond the usable area; once for each frame size and scale.
void NoteIfBeyondScreen(int width, int height, int scale, int outerLeft, int outerTop) {
  SDL_Rect area;
  if (gWindow.scaleLowered || !UsableArea(area)) return;
  const int outerWidth = width * scale + BorderWidth();
  const int outerHeight = height * scale + BorderHeight();
  if (!platform::BeyondArea(outerLeft, outerTop, outerWidth, outerHeight, area.x, area.y,
                            area.x + area.w, area.y + area.h)) {
    return;
  }
  if (width == gWindow.notedWidth && height == gWindow.notedHeight && scale == gWindow.notedScale) {
    return;
  }
  gWindow.notedWidth = width;
  gWindow.notedHeight = height;
  gWindow.notedScale = scale;
  platform::NoteBeyondScreen(width, height, scale, outerWidth, outerHeight, area.w, area.h);
}

// Gives the window the client size that shows a frame of outerWidth x outerHeight less the border
// allowances at its scale, keeping its top-left corner where it was.
void ApplyResize(int outerWidth, int outerHeight) {
  if (!gWindow.window) return;
  const int width = std::max(1, outerWidth - BorderWidth());
  const int height = std::max(1, outerHeight - BorderHeight());
  int x = 0, y = 0;
  SDL_GetWindowPosition(gWindow.window, &x, &y);
  const int scale = ScaleFor(width, height, x - gWindow.borderLeft, y - gWindow.borderTop);
  NoteIfBeyondScreen(width, height, scale, x - gWindow.borderLeft, y - gWindow.borderTop);
  gWindow.scale = scale;
  SDL_SetWindowSize(gWindow.window, width * scale, height * scale);
  int nx = 0, ny = 0;
  SDL_GetWindowPosition(gWindow.window, &nx, &ny);
  if (nx != x || ny != y) SDL_SetWindowPosition(gWindow.window, x, y);
  gWindow.dirty = true;
}

// The frame as a PNG in the current directory; the path, or why not, on stderr.
void TakeScreenshot() {
  std::string path;
  const std::string why = SaveScreenshot(gMachine, gDisplay, path);
  if (why.empty()) {
    std::fprintf(stderr, "zekora: screenshot %s\n", path.c_str());
  } else {
    std::fprintf(stderr, "zekora: screenshot: %s\n", why.c_str());
  }
}

void HandleEvent(const SDL_Event& e) {
  DeliverInputEvent(e, gWindow.scale);
  if (e.type == SDL_QUIT) {
    gWindow.quit = true;
  } else if (e.type == SDL_KEYDOWN) {
    if (e.key.keysym.sym == SDLK_F12 && !e.key.repeat) TakeScreenshot();
  } else if (e.type == SDL_WINDOWEVENT) {
    switch (e.window.event) {
      case SDL_WINDOWEVENT_CLOSE: gWindow.quit = true; break;
      case SDL_WINDOWEVENT_SHOWN:
      case SDL_WINDOWEVENT_EXPOSED:
      case SDL_WINDOWEVENT_SIZE_CHANGED:
      case SDL_WINDOWEVENT_RESTORED: gWindow.dirty = true; break;
      default: break;
    }
  } else if (e.type == gWindow.eventBase + kResizeEvent) {
    ApplyResize(e.user.code, static_cast<int>(reinterpret_cast<intptr_t>(e.user.data1)));
    gWindow.resizeTaken.release();
  } else if (e.type == gWindow.eventBase + kRepaintEvent) {
    gWindow.dirty = true;
  } else if (e.type == gWindow.eventBase + kCloseEvent) {
    gWindow.quit = true;
    gWindow.closeHandled.release();
  }
}

// Pushes one of the worker's events; false when SDL refused it (then nobody will answer it).
bool Push(WindowEvent kind, int32_t code = 0, intptr_t data = 0) {
  if (!gWindow.window) return false;
  SDL_Event e{};
  e.type = gWindow.eventBase + kind;
  e.user.code = code;
  e.user.data1 = reinterpret_cast<void*>(data);
  return SDL_PushEvent(&e) == 1;
}

void MarkForRepaint() {
  if (OnWindowThread()) {
    gWindow.dirty = true;
    return;
  }
  if (gWindow.repaintPending.exchange(true, std::memory_order_acq_rel)) return;
  if (!Push(kRepaintEvent)) gWindow.repaintPending.store(false, std::memory_order_release);
}

void PresentIfDue(bool force) {
  if (!gWindow.dirty) return;
  if (!force && SDL_GetTicks64() - gWindow.lastPresentMs < gWindow.presentIntervalMs) return;
  Paint();
}

}  // namespace

int ScaleFor(int width, int height, int outerLeft, int outerTop) {
  SDL_Rect area{0, 0, 0, 0};
  if (!UsableArea(area)) area = SDL_Rect{0, 0, 0, 0};
  const int availWidth = area.x + area.w - outerLeft - BorderWidth();
  const int availHeight = area.y + area.h - outerTop - BorderHeight();
  const int screenWidth = area.w > 0 ? area.w - BorderWidth() : 0;
  const int screenHeight = area.h > 0 ? area.h - BorderHeight() : 0;
  const int scale = platform::FitScale(gWindow.scaleSetting, width, height, availWidth, availHeight,
                                       screenWidth, screenHeight);
  gWindow.scaleLowered = gWindow.scaleSetting != platform::kScaleAuto &&
                         platform::NoteScaleLowered(width, height, gWindow.scaleSetting, scale,
                                                    screenWidth, screenHeight);
  return scale;
}

bool CreateMainWindow(int scale, std::string& error) {
  gWindow.windowThread = std::this_thread::get_id();
  gWindow.scaleSetting = scale;
  // Signals end the process as usual instead of closing the window.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  // Only drivers that show a window: without a display SDL would fall back to its off-screen
  // driver and run the machine where nobody can see or close it.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    error = SDL_GetError();
    return false;
  }
  const Uint32 base = SDL_RegisterEvents(kWindowEventCount);
  if (base == static_cast<Uint32>(-1)) {
    error = SDL_GetError();
    return false;
  }
  gWindow.eventBase = base;

  // SDL places the client area; before the window is shown its frame is unknown, so it starts
  // with the client at the outer corner and is moved and shrunk once the frame is measured.
  gWindow.window =
      SDL_CreateWindow(kTitle, kOuterX, kOuterY, kOuterWidth, kOuterHeight, SDL_WINDOW_HIDDEN);
  if (!gWindow.window) {
    error = SDL_GetError();
    return false;
  }
  gWindow.renderer = SDL_CreateRenderer(gWindow.window, -1, 0);
  if (!gWindow.renderer)
    gWindow.renderer = SDL_CreateRenderer(gWindow.window, -1, SDL_RENDERER_SOFTWARE);
  if (!gWindow.renderer) {
    error = SDL_GetError();
    SDL_DestroyWindow(gWindow.window);
    gWindow.window = nullptr;
    return false;
  }
  SDL_ShowWindow(gWindow.window);

  // The window manager reports the frame some time after the window was mapped; without a
  // window manager (or with an undecorated window) the frame stays 0 and the wait times out.
  int top = 0, left = 0, bottom = 0, right = 0;
  const uint64_t giveUp = SDL_GetTicks64() + kFrameWaitMs;
  do {
    SDL_PumpEvents();
    if (SDL_GetWindowBordersSize(gWindow.window, &top, &left, &bottom, &right) != 0) {
      top = left = bottom = right = 0;
    }
    if (top > 0 || left > 0 || bottom > 0 || right > 0) break;
    SDL_Delay(5);
  } while (SDL_GetTicks64() < giveUp);
  gWindow.borderLeft = std::max(0, left);
  gWindow.borderTop = std::max(0, top);
  gWindow.borderRight = std::max(0, right);
  gWindow.borderBottom = std::max(0, bottom);
  const int width = kOuterWidth - BorderWidth(), height = kOuterHeight - BorderHeight();
  gWindow.scale = ScaleFor(width, height, kOuterX, kOuterY);
  if (gWindow.scale != 1) NoteIfBeyondScreen(width, height, gWindow.scale, kOuterX, kOuterY);
  SDL_SetWindowSize(gWindow.window, width * gWindow.scale, height * gWindow.scale);
  SDL_SetWindowPosition(gWindow.window, kOuterX + gWindow.borderLeft, kOuterY + gWindow.borderTop);

  SDL_DisplayMode mode;
  const int display = SDL_GetWindowDisplayIndex(gWindow.window);
  if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0) {
    gWindow.presentIntervalMs = static_cast<uint64_t>(1000 / mode.refresh_rate);
  }
  gWindow.dirty = true;
  Paint();
  return true;
}

void ClientSize(int& width, int& height) {
  width = height = 0;
  if (gWindow.window) SDL_GetWindowSize(gWindow.window, &width, &height);
  width /= gWindow.scale;
  height /= gWindow.scale;
}

void RunMessageLoop() {
  SDL_Event e;
  while (!gWindow.quit) {
    bool got;
    if (gWindow.dirty) {
      const uint64_t since = SDL_GetTicks64() - gWindow.lastPresentMs;
      const uint64_t wait =
          since >= gWindow.presentIntervalMs ? 0 : gWindow.presentIntervalMs - since;
      got = SDL_WaitEventTimeout(&e, static_cast<int>(wait)) == 1;
    } else {
      got = SDL_WaitEvent(&e) == 1;
    }
    if (got) {
      HandleEvent(e);
      while (!gWindow.quit && SDL_PollEvent(&e)) HandleEvent(e);
    }
    if (!gWindow.quit) PresentIfDue(false);
  }
  // A close request right behind a repaint request still shows that repaint.
  if (gWindow.repaintPending.load(std::memory_order_acquire)) gWindow.dirty = true;
  PresentIfDue(true);
}

void PumpWhileModal() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    // The window cannot be closed while the dialog is open, as a disabled owner window.
    if (e.type == SDL_QUIT ||
        (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
      continue;
    }
    HandleEvent(e);
  }
  PresentIfDue(false);
}

unsigned long NativeWindowId() {
  if (!gWindow.window) return 0;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(gWindow.window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return static_cast<unsigned long>(info.info.x11.window);
}

}  // namespace zek::sdl

namespace zek::window {

void RequestResize(int outerWidth, int outerHeight) {
  using sdl::gWindow;
  if (sdl::OnWindowThread()) {
    sdl::ApplyResize(outerWidth, outerHeight);
    return;
  }
  if (sdl::Push(sdl::kResizeEvent, outerWidth, outerHeight)) gWindow.resizeTaken.acquire();
}

// The whole frame is converted on every present, so a rectangle marks the window like the whole.
void InvalidateAll() {
  sdl::MarkForRepaint();
}
void InvalidateRect(int, int, int, int) {
  sdl::MarkForRepaint();
}

void RequestClose() {
  using sdl::gWindow;
  if (sdl::OnWindowThread()) {
    sdl::CloseMainWindow();
    return;
  }
  if (sdl::Push(sdl::kCloseEvent)) gWindow.closeHandled.acquire();
}

}  // namespace zek::window
