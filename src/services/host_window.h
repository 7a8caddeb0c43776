// What the services need of the main window. The services own this interface; each platform
// backend implements it and one backend is linked into each program: the headless one (zekrun,
// tests), the SDL2 window or the Win32 window (zekora). Called on the worker thread.
#pragma once

namespace zek::window {

// Gives the main window a new outer size, keeping its top-left corner; returns once the window
// has taken it.
void RequestResize(int outerWidth, int outerHeight);

// Marks the whole client area, or the rectangle [left, right) x [top, bottom), for repainting
// without erasing. Never waits.
void InvalidateAll();
void InvalidateRect(int left, int top, int right, int bottom);

// Asks the main window to close (ending the message loop); returns once the request was handled.
void RequestClose();

}  // namespace zek::window
