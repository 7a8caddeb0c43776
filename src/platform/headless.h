// The headless backend of the window side (zekrun, tests): no window, only what a caller needs to
// observe the run.
#pragma once

namespace zek::platform {

// Forgets every request seen so far.
void ResetHeadless();

// Blocks until RequestClose was called, at most timeoutSeconds (forever when negative). True when
// the close request came.
bool WaitForClose(double timeoutSeconds);

// The last outer size given by RequestResize (0 x 0 before any), and the number of requests of
// each kind so far.
void LastResize(int& outerWidth, int& outerHeight);
int ResizeCount();
int InvalidateCount();

}  // namespace zek::platform
