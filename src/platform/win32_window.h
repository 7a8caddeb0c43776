// The Win32 main window: its state, its window procedure and painting. The shell creates the
// window (win32_main.cpp); the services reach it through services/host_window.h (win32_window.cpp).
#pragma once

#include <windows.h>
#undef LoadImage  // windows.h names LoadImageA so; the machine has its own LoadImage

namespace zek::win32 {

inline constexpr char kClassName[] = "zek_wapi_win";
inline constexpr char kTitle[] = "Zekora";
inline constexpr UINT kResizeMessage = 0x1001;  // wParam outer width, lParam outer height

// Written on the window thread at start-up, read by the worker afterwards.
struct MainWindow {
  HWND window;
  HBRUSH black;     // solid black, for the frame area while the display is off
  bool quitPosted;  // the message loop was told to end (window thread only)
};

extern MainWindow gMain;

// WM_PAINT paints the frame, WM_CLOSE ends the message loop without destroying the window,
// kResizeMessage gives the window a new outer size at the same top-left corner, and
// WM_GETMINMAXINFO lets that size be as small as any frame; everything else goes to
// DefWindowProcA.
LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Draws what the display state shows into `dc`: the frame from machine memory in modes 2, 3, 4
// and 6, black in mode 0.
void PaintFrame(HDC dc);

}  // namespace zek::win32
