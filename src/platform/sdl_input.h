// SDL's keyboard, text, mouse and focus events as the input service's events.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>

namespace zek::sdl {

// The service's key code for an SDL key; nullopt for keys it does not deliver (F12 among them:
// it stays the screenshot key).
std::optional<uint32_t> KeyCodeFor(SDL_Keycode key);

// Delivers what `e` means to the input service, with pointer positions in frame pixels at the
// window's scale. Window thread.
void DeliverInputEvent(const SDL_Event& e, int scale);

}  // namespace zek::sdl
