// The Win32 main window: its state, its window procedure and painting. The shell creates the
// window (win32_main.cpp); the services reach it through services/host_window.h (win32_window.cpp).
#pragma once

#include <windows.h>
#undef LoadImage  // windows.h names LoadImageA so; the machine has its own LoadImage

#include <atomic>

namespace zek::win32 {

inline constexpr char kClassName[] = "zek_wapi_win";
inline constexpr char kTitle[] = "Zekora";
inline constexpr UINT kResizeMessage = 0x1001;  // wParam outer width, lParam outer height

// Written on the window thread at start-up, read by the worker afterwards.
struct MainWindow {
  HWND window = nullptr;
  HBRUSH black = nullptr;   // solid black, for the frame area while the display is off
  bool quitPosted = false;  // the message loop was told to end (window thread only)
  // Window pixels per frame pixel (window_scale.h): as asked, and as the window has it now for
  // the frame it shows (written on the window thread, read by the worker's repaint marking).
  int scaleSetting = 1;
  std::atomic<int> scale{1};
  // The frame size and scale of the last note that the window reaches beyond the screen.
  int notedWidth = -1, notedHeight = -1, notedScale = -1;
};

extern MainWindow gMain;

// WM_PAINT paints the frame, WM_CLOSE ends the message loop without destroying the window,
// kResizeMessage gives the window a new outer size at the same top-left corner (the frame size
// in it times the scale, plus the border allowances), WM_GETMINMAXINFO lets that size be as
// small as any frame, and F12 writes the frame as a PNG file; everything else goes to
// DefWindowProcA.
LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The scale for a frame of width x height in a window whose outer top-left corner is at
// (outerLeft, outerTop), by FitScale: with kScaleAuto the whole window lies within the usable
// area of the window's monitor. A note on stderr when the window at that scale does not.
int ScaleFor(int width, int height, int outerLeft, int outerTop);

// Draws what the display state shows into `dc` at the window's scale: the frame from machine
// memory in modes 2, 3, 4 and 6, black in mode 0.
void PaintFrame(HDC dc);

}  // namespace zek::win32
