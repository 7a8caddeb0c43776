// What the desktop host's start-up needs of the window system: one implementation per backend
// (sdl_host.cpp, win32_host.cpp), linked into that backend's zekora. All on the window thread.
#pragma once

#include <optional>
#include <string>

namespace zek::shell {

// The user's decimal separator, read once at start-up.
std::string HostDecimalSeparator();

// Creates and shows the main window (title "Zekora", outer rectangle 256 x 192 at 64, 32, black),
// measures its border allowances and gives the display state its client size. With a `scale`
// other than 1 (kScaleAuto: the largest that fits the screen) the window shows each frame pixel
// as scale x scale pixels: the display state, its frame sizes and border allowances stay those of
// the unscaled window, and the client area is the frame size times the scale. False with the
// reason in `error` when there is no window.
bool HostCreateWindow(int scale, std::string& error);

// The file-open dialog over the main window; nullopt when it was cancelled or failed.
std::optional<std::string> HostChooseFile();

enum class BoxKind { kPlain, kError };

// A message box owned by the main window, an OK button only; returns when it was closed.
void HostMessageBox(const std::string& text, const char* caption, BoxKind kind);

// Handles the window's messages until the close request.
void HostRunMessageLoop();

// The close request made on the window thread: the message loop ends at its next turn.
void HostClose();

}  // namespace zek::shell
