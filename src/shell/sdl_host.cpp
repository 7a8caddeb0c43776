// The desktop host over the SDL2 main window: the host of host.h.
#include <SDL.h>

#include <clocale>

#include "platform/sdl_window.h"
#include "services/display.h"
#include "shell/file_dialog.h"
#include "shell/host.h"
#include "shell/report.h"

namespace zek::shell {

std::string HostDecimalSeparator() {
  std::setlocale(LC_ALL, "");
  const std::string separator = LocaleDecimalSeparator();
  // Numbers are formatted in the C locale from here on; the separator is put in by hand.
  std::setlocale(LC_NUMERIC, "C");
  return separator;
}

bool HostCreateWindow(int scale, std::string& error) {
  if (!sdl::CreateMainWindow(scale, error)) return false;
  int width = 0, height = 0;
  sdl::ClientSize(width, height);
  InitDisplay(width, height, sdl::BorderWidth(), sdl::BorderHeight());
  return true;
}

std::optional<std::string> HostChooseFile() {
  return ChooseImageFile(sdl::NativeWindowId());
}

void HostMessageBox(const std::string& text, const char* caption, BoxKind kind) {
  const SDL_MessageBoxButtonData ok{
      SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "OK"};
  SDL_MessageBoxData box{};
  box.flags = kind == BoxKind::kError ? SDL_MESSAGEBOX_ERROR : 0;  // the report has no icon
  box.window = sdl::gWindow.window;
  box.title = caption;
  box.message = text.c_str();
  box.numbuttons = 1;
  box.buttons = &ok;
  int pressed = 0;
  SDL_ShowMessageBox(&box, &pressed);
}

void HostRunMessageLoop() {
  sdl::RunMessageLoop();
}

void HostClose() {
  sdl::CloseMainWindow();
}

}  // namespace zek::shell
