// The canvas backend of host_window.h: flags that the page's slice loop reads between slices.
#include "platform/web_window.h"

#include "services/host_window.h"

namespace zek::platform {

namespace {

struct WebWindow {
  bool repaint = false;
  bool closed = false;
};

WebWindow gWebWindow;

}  // namespace

void ResetWebWindow() {
  gWebWindow = {};
}

bool TakeRepaint() {
  const bool pending = gWebWindow.repaint;
  gWebWindow.repaint = false;
  return pending;
}

bool RepaintPending() {
  return gWebWindow.repaint;
}

bool CloseRequested() {
  return gWebWindow.closed;
}

}  // namespace zek::platform

namespace zek::window {

// The frame size is the canvas size: nothing to wait for.
void RequestResize(int, int) {
  platform::gWebWindow.repaint = true;
}

void InvalidateAll() {
  platform::gWebWindow.repaint = true;
}

void InvalidateRect(int, int, int, int) {
  platform::gWebWindow.repaint = true;
}

void RequestClose() {
  platform::gWebWindow.closed = true;
}

}  // namespace zek::window
