// Window messages into the input service.
#include "platform/win32_input.h"

#include <windowsx.h>

#include "platform/window_scale.h"
#include "services/display.h"
#include "services/input.h"
#include "services/input_record.h"

namespace zek::win32 {

namespace {

struct InputTrack {
  int x = -1, y = -1;         // the pointer position last delivered
  bool tracking = false;      // TrackMouseEvent asked for WM_MOUSELEAVE
  wchar_t highSurrogate = 0;  // the first half of a character beyond U+FFFF
};

InputTrack gTrack;

void DeliverPointer(HWND window, int windowX, int windowY, int scale) {
  if (!gTrack.tracking && windowX >= 0) {
    TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, window, 0};
    gTrack.tracking = ::TrackMouseEvent(&t) != 0;
  }
  int x = -1, y = -1;
  platform::FramePointer(windowX, windowY, scale,
                         gDisplay.frameWidth.load(std::memory_order_relaxed),
                         gDisplay.frameHeight.load(std::memory_order_relaxed), x, y);
  if (x == gTrack.x && y == gTrack.y) return;
  gTrack.x = x;
  gTrack.y = y;
  DeliverInput({kEvPointer, static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0});
}

void DeliverButton(HWND window, UINT message, LPARAM lParam, uint32_t button, int scale) {
  DeliverPointer(window, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), scale);
  const bool down = message == WM_LBUTTONDOWN || message == WM_MBUTTONDOWN ||
                    message == WM_RBUTTONDOWN || message == WM_XBUTTONDOWN;
  DeliverInput({down ? kEvButtonDown : kEvButtonUp, button, 0, 0});
}

void DeliverChar(WPARAM unit) {
  const auto u = static_cast<wchar_t>(unit);
  if (u >= 0xD800 && u < 0xDC00) {
    gTrack.highSurrogate = u;
    return;
  }
  uint32_t cp = u;
  if (u >= 0xDC00 && u < 0xE000) {
    if (!gTrack.highSurrogate) return;
    cp = 0x10000 + ((uint32_t{gTrack.highSurrogate} - 0xD800) << 10) + (u - 0xDC00u);
  }
  gTrack.highSurrogate = 0;
  // Control characters come as keys (Enter, Tab, Backspace, Escape, Ctrl+letter).
  if (cp < 32 || cp == 127) return;
  DeliverInput({kEvChar, cp, 0, 0});
}

}  // namespace

std::optional<uint32_t> KeyCodeForVirtualKey(WPARAM key, unsigned unshifted) {
  switch (key) {
    case VK_BACK: return kKeyBackspace;
    case VK_TAB: return kKeyTab;
    case VK_RETURN: return kKeyEnter;
    case VK_ESCAPE: return kKeyEscape;
    case VK_SPACE: return kKeySpace;
    case VK_DELETE: return kKeyDelete;
    case VK_UP: return kKeyUp;
    case VK_DOWN: return kKeyDown;
    case VK_LEFT: return kKeyLeft;
    case VK_RIGHT: return kKeyRight;
    case VK_HOME: return kKeyHome;
    case VK_END: return kKeyEnd;
    case VK_PRIOR: return kKeyPageUp;
    case VK_NEXT: return kKeyPageDown;
    case VK_INSERT: return kKeyInsert;
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT: return kKeyShift;
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL: return kKeyCtrl;
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU: return kKeyAlt;
    default: break;
  }
  if (key >= VK_F1 && key <= VK_F11) return kKeyF1 + static_cast<uint32_t>(key - VK_F1);
  if (key >= 'A' && key <= 'Z') return static_cast<uint32_t>(key - 'A' + 'a');
  if (key >= '0' && key <= '9') return static_cast<uint32_t>(key);
  // Punctuation keys: the character the layout gives them without Shift.
  if (unshifted > 32 && unshifted < 127)
    return unshifted >= 'A' && unshifted <= 'Z' ? unshifted - 'A' + 'a' : unshifted;
  return std::nullopt;
}

bool DeliverInputMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int scale) {
  switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      const unsigned unshifted = ::MapVirtualKeyA(static_cast<UINT>(wParam), MAPVK_VK_TO_CHAR);
      if (const auto code = KeyCodeForVirtualKey(wParam, unshifted & 0x7FFFFFFF)) {
        const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
        DeliverInput({down ? kEvKeyDown : kEvKeyUp, *code, 0, 0});
      }
      return true;
    }
    case WM_CHAR: DeliverChar(wParam); return true;
    case WM_MOUSEMOVE:
      DeliverPointer(window, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), scale);
      return true;
    case WM_MOUSELEAVE:
      gTrack.tracking = false;
      DeliverPointer(window, -1, -1, scale);
      return true;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: DeliverButton(window, message, lParam, 1, scale); return true;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: DeliverButton(window, message, lParam, 2, scale); return true;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: DeliverButton(window, message, lParam, 3, scale); return true;
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP:
      DeliverButton(window, message, lParam, GET_XBUTTON_WPARAM(wParam) == XBUTTON1 ? 4 : 5, scale);
      return true;
    case WM_KILLFOCUS: DeliverInput({kEvFocusLost, 0, 0, 0}); return true;
    default: return false;
  }
}

}  // namespace zek::win32
