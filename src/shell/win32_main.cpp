// The Windows desktop host's entry over the Win32 main window: the image named by the first
// argument, or the file-open dialog.
#include <windows.h>
#undef LoadImage  // windows.h names LoadImageA so; the machine has its own LoadImage
#include <stdlib.h>

#include <optional>
#include <string>

#include "shell/startup.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::optional<std::string> image;
  if (__argc > 1 && __argv[1][0] != '\0') image = __argv[1];
  zek::shell::RunShell(image);
}
