// zekdbg's window side of the services: without --window nothing is shown (as in zekrun); with
// it, an SDL window on the main thread shows the frame, repainted at every stop, while the
// commands run on a thread of their own.
#pragma once

#include <string>

namespace zek::dbg {

// Whether this build can show a window.
bool WindowAvailable();

// Creates the window on the calling (main) thread. False with `error` set.
bool OpenWindow(std::string& error);

// Runs the window's event loop until EndWindow; paints on request.
void RunWindowLoop();

// From the command thread: repaint now (after a stop), and end the loop.
void ShowFrame();
void EndWindow();

// Destroys the window; after RunWindowLoop returned.
void CloseWindow();

// For the adapter, whose protocol runs on a thread of its own: the main thread waits in
// WindowHost until WindowHostEnd, and opens the window (then runs its loop) when RequestWindow
// asks for it from another thread, which waits for the outcome.
void WindowHost();
bool RequestWindow(std::string& error);
void WindowHostEnd();

}  // namespace zek::dbg
