// The Win32 main window's procedure, and the window side of the services (window.h): the worker
// sends the resize and close requests and marks repaints, which never erase.
#include "platform/win32_window.h"

#include <cstdio>
#include <string>

#include "core/machine.h"
#include "platform/win32_input.h"
#include "platform/window_scale.h"
#include "services/display.h"
#include "services/host_window.h"
#include "services/screenshot.h"

namespace zek::win32 {

MainWindow gMain{};

namespace {

// The usable area of the window's monitor (without task bars); false when it cannot be read.
bool WorkArea(RECT& area) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  const HMONITOR monitor = ::MonitorFromWindow(gMain.window, MONITOR_DEFAULTTONEAREST);
  if (!monitor || !::GetMonitorInfoA(monitor, &info)) return false;
  area = info.rcWork;
  return area.right > area.left && area.bottom > area.top;
}

void NoteIfBeyondScreen(int width, int height, int scale, int outerLeft, int outerTop) {
  RECT area;
  if (!WorkArea(area)) return;
  const int outerWidth = width * scale + gDisplay.borderWidth;
  const int outerHeight = height * scale + gDisplay.borderHeight;
  if (!platform::BeyondArea(outerLeft, outerTop, outerWidth, outerHeight, area.left, area.top,
                            area.right, area.bottom)) {
    return;
  }
  if (width == gMain.notedWidth && height == gMain.notedHeight && scale == gMain.notedScale) {
    return;
  }
  gMain.notedWidth = width;
  gMain.notedHeight = height;
  gMain.notedScale = scale;
  platform::NoteBeyondScreen(width, height, scale, outerWidth, outerHeight, area.right - area.left,
                             area.bottom - area.top);
}

// The outer size asked for holds the frame at one pixel per frame pixel; at another scale the
// client area grows by it, the border allowances stay.
void Resize(HWND window, WPARAM outerWidth, LPARAM outerHeight) {
  RECT r;
  ::GetWindowRect(window, &r);
  const int width = static_cast<int>(outerWidth) - gDisplay.borderWidth;
  const int height = static_cast<int>(outerHeight) - gDisplay.borderHeight;
  const int scale = ScaleFor(width, height, r.left, r.top);
  gMain.scale.store(scale, std::memory_order_relaxed);
  ::MoveWindow(window, r.left, r.top, width * scale + gDisplay.borderWidth,
               height * scale + gDisplay.borderHeight, TRUE);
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
  std::fflush(stderr);
}

}  // namespace

int ScaleFor(int width, int height, int outerLeft, int outerTop) {
  RECT area{0, 0, 0, 0};
  if (!WorkArea(area)) area = RECT{0, 0, 0, 0};
  const bool known = area.right > area.left && area.bottom > area.top;
  const int screenWidth = known ? area.right - area.left - gDisplay.borderWidth : 0;
  const int screenHeight = known ? area.bottom - area.top - gDisplay.borderHeight : 0;
  const int scale = platform::FitScale(
      gMain.scaleSetting, width, height, area.right - outerLeft - gDisplay.borderWidth,
      area.bottom - outerTop - gDisplay.borderHeight, screenWidth, screenHeight);
  const bool lowered = gMain.scaleSetting != platform::kScaleAuto &&
                       platform::NoteScaleLowered(width, height, gMain.scaleSetting, scale,
                                                  screenWidth, screenHeight);
  if (!lowered) NoteIfBeyondScreen(width, height, scale, outerLeft, outerTop);
  return scale;
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Input reaches the input service first; keys still get their default handling below.
  DeliverInputMessage(window, message, wParam, lParam, gMain.scale.load(std::memory_order_relaxed));
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      const HDC dc = ::BeginPaint(window, &ps);
      PaintFrame(dc);
      ::EndPaint(window, &ps);
      return 0;
    }
    case WM_CLOSE:
      // Once only: a second quit message, as when the machine stops while the report is open,
      // would end the report's own message loop and take the report away unread.
      if (!gMain.quitPosted) ::PostMessageA(window, WM_QUIT, 0, 0);
      gMain.quitPosted = true;
      return 0;
    case kResizeMessage: Resize(window, wParam, lParam); return 0;
    case WM_KEYDOWN:
      // Bit 30: the key was down already (auto-repeat).
      if (wParam != VK_F12) return ::DefWindowProcA(window, message, wParam, lParam);
      if (!(lParam & (LPARAM{1} << 30))) TakeScreenshot();
      return 0;
    case WM_GETMINMAXINFO:
      // The default minimum would keep a narrow frame's window wider than the frame, and the
      // client area beyond the frame would never be painted.
      ::DefWindowProcA(window, message, wParam, lParam);
      reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = POINT{1, 1};
      return 0;
    default: return ::DefWindowProcA(window, message, wParam, lParam);
  }
}

}  // namespace zek::win32

namespace zek::window {

void RequestResize(int outerWidth, int outerHeight) {
  ::SendMessageA(win32::gMain.window, win32::kResizeMessage, static_cast<WPARAM>(outerWidth),
                 static_cast<LPARAM>(outerHeight));
}

void InvalidateAll() {
  ::InvalidateRect(win32::gMain.window, nullptr, FALSE);
}

void InvalidateRect(int left, int top, int right, int bottom) {
  const int scale = win32::gMain.scale.load(std::memory_order_relaxed);
  const RECT r{left * scale, top * scale, right * scale, bottom * scale};
  ::InvalidateRect(win32::gMain.window, &r, FALSE);
}

void RequestClose() {
  ::SendMessageA(win32::gMain.window, WM_CLOSE, 0, 0);
}

}  // namespace zek::window
