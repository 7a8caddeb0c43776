// The window's input as the input service sees it: SDL keys as key codes (F12 kept back), pointer
// positions with the scale undone, and SDL events delivered through the feed.
#include <gtest/gtest.h>

#include <SDL.h>

#include <vector>

#include "platform/sdl_input.h"
#include "platform/window_scale.h"
#include "services/clock.h"
#include "services/display.h"
#include "services/input.h"
#include "services/input_record.h"

namespace zek::sdl {
namespace {

// Left and right Shift share one code, as do the two Enter keys, and letters come as their
// lower-case character. Keys without a code yield nullopt. The F11 row, kKeyF1 + 10, needs the
// function key codes to be consecutive.
TEST(InputEvents, SdlKeysAsKeyCodes) {
  // clang-format off
  const struct { SDL_Keycode key; std::optional<uint32_t> code; } cases[] = {
      {SDLK_a, 'a'}, {SDLK_z, 'z'}, {SDLK_0, '0'}, {SDLK_SEMICOLON, ';'}, {SDLK_SPACE, kKeySpace},
      {SDLK_RETURN, kKeyEnter}, {SDLK_KP_ENTER, kKeyEnter}, {SDLK_ESCAPE, kKeyEscape},
      {SDLK_BACKSPACE, kKeyBackspace}, {SDLK_TAB, kKeyTab}, {SDLK_DELETE, kKeyDelete},
      {SDLK_UP, kKeyUp}, {SDLK_DOWN, kKeyDown}, {SDLK_LEFT, kKeyLeft}, {SDLK_RIGHT, kKeyRight},
      {SDLK_HOME, kKeyHome}, {SDLK_END, kKeyEnd}, {SDLK_PAGEUP, kKeyPageUp},
      {SDLK_PAGEDOWN, kKeyPageDown}, {SDLK_INSERT, kKeyInsert},
      {SDLK_F1, kKeyF1}, {SDLK_F11, kKeyF1 + 10}, {SDLK_F12, std::nullopt},
      {SDLK_LSHIFT, kKeyShift}, {SDLK_RSHIFT, kKeyShift}, {SDLK_LCTRL, kKeyCtrl},
      {SDLK_RALT, kKeyAlt}, {SDLK_CAPSLOCK, std::nullopt}, {SDLK_PRINTSCREEN, std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(KeyCodeFor(c.key), c.code) << SDL_GetKeyName(c.key);
}

// Window coordinates are divided by the scale and the fraction is dropped: 959 / 3 = 319 is the
// last of 320 columns, 960 / 3 = 320 is outside. Negative input needs its own check, since -1 / 3
// is 0 in C++. In the last row only y is outside (64 / 4 = 16), yet both results must be -1.
TEST(InputEvents, PointerInFramePixelsWithTheScaleUndone) {
  // clang-format off
  const struct { int wx, wy, scale, width, height, x, y; } cases[] = {
      {0, 0, 1, 320, 200, 0, 0},      {319, 199, 1, 320, 200, 319, 199},
      {320, 10, 1, 320, 200, -1, -1}, {10, 200, 1, 320, 200, -1, -1},
      {-1, 5, 1, 320, 200, -1, -1},   {5, -1, 3, 320, 200, -1, -1},
      {5, 8, 3, 320, 200, 1, 2},      {959, 599, 3, 320, 200, 319, 199},
      {960, 599, 3, 320, 200, -1, -1}, {63, 64, 4, 16, 16, 15, -1},
  };
  // clang-format on
  for (const auto& c : cases) {
    int x = 0, y = 0;
    platform::FramePointer(c.wx, c.wy, c.scale, c.width, c.height, x, y);
    if (c.x < 0 || c.y < 0) {
      EXPECT_EQ(x, -1) << c.wx << "," << c.wy << " at " << c.scale;
      EXPECT_EQ(y, -1) << c.wx << "," << c.wy << " at " << c.scale;
    } else {
      EXPECT_EQ(x, c.x) << c.wx << "," << c.wy << " at " << c.scale;
      EXPECT_EQ(y, c.y) << c.wx << "," << c.wy << " at " << c.scale;
    }
  }
}

// SDL events become the service's events: keys with their state, text as code points, motion at
// scale 2 in frame pixels (repeated positions once), buttons, leaving the window, focus loss.
TEST(InputEvents, WindowEventsReachTheQueue) {
  InitDisplay(100, 50, 0, 0);
  StartClock(ClockKind::Real, 60);
  ResetInput();
  OpenInputDelivery();
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = SDLK_LEFT;
  DeliverInputEvent(e, 2);
  e.key.keysym.sym = SDLK_F12;
  DeliverInputEvent(e, 2);
  e = {};
  e.type = SDL_TEXTINPUT;
  // Three bytes but two code points: C3 A9 is UTF-8 for 0xE9, so the text has to give two kEvChar
  // events.
  std::snprintf(e.text.text, sizeof e.text.text, "a\xC3\xA9");
  DeliverInputEvent(e, 2);
  e = {};
  e.type = SDL_MOUSEMOTION;
  // At scale 2, window position (21, 99) is frame pixel (10, 49), in the last row of the 100 by 50
  // display.
  e.motion.x = 21;
  e.motion.y = 99;
  DeliverInputEvent(e, 2);
  e.motion.x = 20;
  DeliverInputEvent(e, 2);  // the same frame pixel
  e = {};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_RIGHT;
  e.button.x = 21;
  e.button.y = 99;
  DeliverInputEvent(e, 2);
  e = {};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_LEAVE;
  DeliverInputEvent(e, 2);
  // No key release was sent for Left, so its kEvKeyUp has to come from the focus loss.
  e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  DeliverInputEvent(e, 2);

  TakeInput(UINT64_MAX);
  std::vector<std::vector<uint32_t>> got;
  for (size_t i = 0; i < gInput.count; ++i) {
    // The queue is a ring: the index starts at first and wraps at kInputQueueSize, which yields
    // the events in queue order.
    const InputEvent& q = gInput.queue[(gInput.first + i) % kInputQueueSize];
    got.push_back({q.kind, q.a, q.b});
  }
  const std::vector<std::vector<uint32_t>> want = {
      {kEvKeyDown, kKeyLeft, 0}, {kEvChar, 'a', 0},     {kEvChar, 0xE9, 0},
      {kEvPointer, 10, 49},      {kEvButtonDown, 3, 4}, {kEvPointer, 0xFFFFFFFF, 0xFFFFFFFF},
      {kEvKeyUp, kKeyLeft, 0},
  };
  // Comparing whole lists also checks what is absent: nothing for F12, and no second kEvPointer
  // for the repeated position or the button press.
  EXPECT_EQ(got, want);
  // The input state is global, so it is cleared here for tests that run later in the same process.
  ResetInput();
  StartClock(ClockKind::Virtual, 60);
}

}  // namespace
}  // namespace zek::sdl
