// The Win32 window's keyboard, character, mouse and focus messages as the input service's events.
#pragma once

#include <windows.h>
#undef LoadImage

#include <cstdint>
#include <optional>

namespace zek::win32 {

// The service's key code for a virtual key; `unshifted` is the key's character without Shift
// (MapVirtualKey's, 0 for none). nullopt for keys it does not deliver (F12 among them: it stays
// the screenshot key).
std::optional<uint32_t> KeyCodeForVirtualKey(WPARAM key, unsigned unshifted);

// Delivers what the message means to the input service, pointer positions in frame pixels at the
// window's scale. True when the message was an input message it took (the caller still passes
// keys to DefWindowProcA). Window thread.
bool DeliverInputMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int scale);

}  // namespace zek::win32
