// What the services need of the window side. One backend is linked into each program: the
// headless one (zekrun, tests) or the SDL2 window (zekora). Called on the worker thread.
#pragma once

namespace zek::platform {

// Gives the main window a new outer size, keeping its top-left corner; returns once the window
// has taken it.
void RequestResize(int outerWidth, int outerHeight);

// Marks the whole client area, or the rectangle [left, right) x [top, bottom), for repainting
// without erasing. Never waits.
void InvalidateAll();
void InvalidateRect(int left, int top, int right, int bottom);

// Asks the main window to close (ending the message loop); returns once the request was handled.
void RequestClose();

}  // namespace zek::platform
