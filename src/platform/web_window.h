// The page's canvas as the services' main window (the WebAssembly build). The machine runs on
// the page's thread, so every request is answered at once: a resize is taken immediately (the
// page sizes its canvas from the frame when it next draws), a repaint request marks the frame
// dirty until the page takes it, and the close request ends the run.
#pragma once

namespace zek::platform {

// Forgets every request seen so far: before a new run.
void ResetWebWindow();

// Whether a repaint or a resize was requested since the last TakeRepaint; clears it.
bool TakeRepaint();
bool RepaintPending();

// Whether the close request came.
bool CloseRequested();

}  // namespace zek::platform
