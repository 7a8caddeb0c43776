// Message boxes over the main window.
#include "shell/report.h"

#include <SDL.h>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "platform/sdl_window.h"
#include "services/running_time.h"

namespace zek::shell {

std::string LocaleDecimalSeparator() {
  const std::lconv* conv = std::localeconv();
  if (!conv || !conv->decimal_point || conv->decimal_point[0] == '\0') return ".";
  return conv->decimal_point;
}

std::string RunningTimeText(double seconds, const std::string& separator) {
  // Formatted with '.', which is then replaced: some locales' separators take several bytes.
  std::string text = FormatRunningTime(seconds, '.');
  const size_t at = text.find('.');
  if (at != std::string::npos) text.replace(at, 1, separator);
  return text + " sec.";
}

void ShowRunningTimeReport(const std::string& text) {
  const SDL_MessageBoxButtonData ok{
      SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "OK"};
  SDL_MessageBoxData box{};
  box.flags = 0;  // no icon
  box.window = sdl::gWindow.window;
  box.title = kReportCaption;
  box.message = text.c_str();
  box.numbuttons = 1;
  box.buttons = &ok;
  int pressed = 0;
  SDL_ShowMessageBox(&box, &pressed);
}

void ShowOutOfMemory() {
  std::fprintf(stderr, "zekora: %s\n", kOutOfMemoryText);
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, sdl::kTitle, kOutOfMemoryText,
                           sdl::gWindow.window);
}

void ShowStartFailure(const std::string& why) {
  const std::string text = "Cannot start the machine: " + why;
  std::fprintf(stderr, "zekora: cannot start the machine: %s\n", why.c_str());
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, sdl::kTitle, text.c_str(), sdl::gWindow.window);
}

}  // namespace zek::shell
