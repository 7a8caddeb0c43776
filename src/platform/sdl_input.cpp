// Window events into the input service.
#include "platform/sdl_input.h"

#include "platform/window_scale.h"
#include "services/display.h"
#include "services/input.h"
#include "services/input_record.h"

namespace zek::sdl {

namespace {

// Translates SDL events into input service events, one call per event on the window thread.
// DeliverInputEvent picks the route: keys go through KeyCodeFor, text is decoded into code points,
// and mouse positions are converted to frame pixels. The last delivered position is shared by
// motion, button and leave events, without a lock, so all of them must stay on that thread.
struct Pointer {
  int x = -1, y = -1;  // the position last delivered
};

Pointer gPointer;

void DeliverPointer(int windowX, int windowY, int scale) {
  int x = -1, y = -1;
  platform::FramePointer(windowX, windowY, scale,
                         gDisplay.frameWidth.load(std::memory_order_relaxed),
                         gDisplay.frameHeight.load(std::memory_order_relaxed), x, y);
  // Moves that stay within one frame pixel deliver nothing.
  if (x == gPointer.x && y == gPointer.y) return;
  gPointer.x = x;
  gPointer.y = y;
  DeliverInput({kEvPointer, static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0});
}

// The code points of a UTF-8 text, each as a character event.
void DeliverText(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    // The lead byte gives the sequence length; a stray continuation byte or an invalid lead gives
    // 0 and is skipped alone.
    const unsigned n = *p < 0x80         ? 1
                       : (*p >> 5) == 6  ? 2
                       : (*p >> 4) == 14 ? 3
                       : (*p >> 3) == 30 ? 4
                                         : 0;
    if (n == 0) {
      ++p;
      continue;
    }
    // The mask keeps the lead byte's payload bits: E2 82 AC has n = 3, mask 0x0F, and yields 2,
    // then 0x82, then 0x20AC.
    uint32_t cp = n == 1 ? *p : *p & (0x7Fu >> n);
    unsigned i = 1;
    // The terminating zero is no continuation byte, so a truncated sequence stops here without
    // reading past the end.
    for (; i < n && (p[i] >> 6) == 2; ++i) cp = cp << 6 | (p[i] & 0x3Fu);
    if (i == n) DeliverInput({kEvChar, cp, 0, 0});
    // After a broken sequence, decoding resumes at the byte that broke it.
    p += i;
  }
}

}  // namespace

std::optional<uint32_t> KeyCodeFor(SDL_Keycode key) {
  // SDL's codes of printable keys, Backspace, Tab, Enter, Escape and Delete are their ASCII codes.
  if (key == SDLK_BACKSPACE || key == SDLK_TAB || key == SDLK_RETURN || key == SDLK_ESCAPE ||
      key == SDLK_DELETE || (key >= SDLK_SPACE && key < SDLK_DELETE && !(key >= 'A' && key <= 'Z')))
    return static_cast<uint32_t>(key);
  // F3 becomes kKeyF1 + 2; F12 falls through to nullopt.
  if (key >= SDLK_F1 && key <= SDLK_F11) return kKeyF1 + static_cast<uint32_t>(key - SDLK_F1);
  switch (key) {
    case SDLK_UP: return kKeyUp;
    case SDLK_DOWN: return kKeyDown;
    case SDLK_LEFT: return kKeyLeft;
    case SDLK_RIGHT: return kKeyRight;
    case SDLK_HOME: return kKeyHome;
    case SDLK_END: return kKeyEnd;
    case SDLK_PAGEUP: return kKeyPageUp;
    case SDLK_PAGEDOWN: return kKeyPageDown;
    case SDLK_INSERT: return kKeyInsert;
    case SDLK_KP_ENTER: return kKeyEnter;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return kKeyShift;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return kKeyCtrl;
    case SDLK_LALT:
    case SDLK_RALT: return kKeyAlt;
    default: return std::nullopt;
  }
}

void DeliverInputEvent(const SDL_Event& e, int scale) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      // Auto-repeat is not filtered: a held key delivers further key-down events.
      if (const auto code = KeyCodeFor(e.key.keysym.sym))
        DeliverInput({e.type == SDL_KEYDOWN ? kEvKeyDown : kEvKeyUp, *code, 0, 0});
      break;
    case SDL_TEXTINPUT: DeliverText(e.text.text); break;
    case SDL_MOUSEMOTION: DeliverPointer(e.motion.x, e.motion.y, scale); break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      // The button event carries no position, so the pointer must be delivered first.
      DeliverPointer(e.button.x, e.button.y, scale);
      if (e.button.button >= 1 && e.button.button <= kMaxButton)
        DeliverInput(
            {e.type == SDL_MOUSEBUTTONDOWN ? kEvButtonDown : kEvButtonUp, e.button.button, 0, 0});
      break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_LEAVE) DeliverPointer(-1, -1, scale);
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) DeliverInput({kEvFocusLost, 0, 0, 0});
      break;
    default: break;
  }
}

}  // namespace zek::sdl
