// The Win32 main window's procedure, and the window side of the services (window.h): the worker
// sends the resize and close requests and marks repaints, which never erase.
#include "platform/win32_window.h"

#include "services/host_window.h"

namespace zek::win32 {

MainWindow gMain{};

namespace {

void Resize(HWND window, WPARAM outerWidth, LPARAM outerHeight) {
  RECT r;
  ::GetWindowRect(window, &r);
  ::MoveWindow(window, r.left, r.top, static_cast<int>(outerWidth), static_cast<int>(outerHeight),
               TRUE);
}

}  // namespace

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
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
  const RECT r{left, top, right, bottom};
  ::InvalidateRect(win32::gMain.window, &r, FALSE);
}

void RequestClose() {
  ::SendMessageA(win32::gMain.window, WM_CLOSE, 0, 0);
}

}  // namespace zek::window
