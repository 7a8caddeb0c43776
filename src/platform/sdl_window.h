// The SDL2 main window: one process-wide record, the services' host window (host_window.h) and
// the message loop. Everything here runs on the window thread except the host_window.h
// functions, which the worker calls: they reach the window thread as SDL events.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <semaphore>
#include <string>
#include <thread>

namespace zek::sdl {

inline constexpr char kTitle[] = "Zekora";
// The outer rectangle of the window at start-up, frame included.
inline constexpr int kOuterX = 64;
inline constexpr int kOuterY = 32;
inline constexpr int kOuterWidth = 256;
inline constexpr int kOuterHeight = 192;

// Events that the worker pushes (offsets from eventBase).
enum WindowEvent : uint32_t { kResizeEvent, kRepaintEvent, kCloseEvent, kWindowEventCount };

struct MainWindow {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;  // streaming ARGB8888, frame-sized
  int textureWidth = 0;
  int textureHeight = 0;
  uint32_t eventBase = 0;
  std::thread::id windowThread;
  // Frame extents, measured once after the window was shown.
  int borderLeft = 0, borderTop = 0, borderRight = 0, borderBottom = 0;
  // Window pixels per frame pixel (window_scale.h): as asked, and
  // as the window has it now for the frame it shows (window thread only).
  int scaleSetting = 1;
  int scale = 1;
  // The frame size and scale of the last note that the window reaches beyond the screen.
  int notedWidth = -1, notedHeight = -1, notedScale = -1;
  bool scaleLowered = false;  // the last ScaleFor lowered the scale asked for, and said so

  // Set by the worker when it pushed a repaint event that the window thread has not painted yet,
  // so a machine repainting in a tight loop puts at most one such event in the queue.
  std::atomic<bool> repaintPending{false};
  bool dirty = false;  // the window thread owes a present
  bool quit = false;   // the message loop ends at the next turn
  uint64_t presentIntervalMs = 16;
  uint64_t lastPresentMs = 0;

  // The worker waits on these until the window thread has handled its request.
  std::binary_semaphore resizeTaken{0};
  std::binary_semaphore closeHandled{0};
};

extern MainWindow gWindow;

// Starts SDL's video, creates and shows the main window with its outer rectangle at kOuterX,
// kOuterY, kOuterWidth x kOuterHeight, not resizable, and measures its frame. With a scale other
// than 1 (window_scale.h) the client area then grows to that many times the start-up client size,
// at the same corner. False with SDL's error in `error` when there is no window.
bool CreateMainWindow(int scale, std::string& error);

// The client size in frame pixels: as SDL reports it, divided by the scale.
void ClientSize(int& width, int& height);

// The scale for a frame of width x height in a window whose outer top-left corner is at
// (outerLeft, outerTop), by FitScale: with kScaleAuto the whole window lies within the screen's
// usable area.
int ScaleFor(int width, int height, int outerLeft, int outerTop);

// Outer size less client size, unscaled.
inline int BorderWidth() {
  return gWindow.borderLeft + gWindow.borderRight;
}
inline int BorderHeight() {
  return gWindow.borderTop + gWindow.borderBottom;
}

// The close request handled on the window thread: the message loop ends; the window stays.
inline void CloseMainWindow() {
  gWindow.quit = true;
}

// Handles events and paints until the close request; then presents what is still owed, so the
// last frame stays on the screen behind whatever comes next.
void RunMessageLoop();

// One turn of window upkeep while the window thread waits for another process (the file
// dialog): repaints exposed areas, keeps the close box from ending a loop that has not begun.
void PumpWhileModal();

// The X11 window id, for dialogs of other processes to stay above the main window; 0 if none.
unsigned long NativeWindowId();

// Converts the current frame into the texture and presents it at scale x scale window pixels per
// frame pixel.
void Paint();

}  // namespace zek::sdl
