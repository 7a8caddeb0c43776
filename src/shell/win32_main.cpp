// The Windows desktop host's entry over the Win32 main window: the image named on the command
// line, or the file-open dialog; "--help" and "--version" show their text instead, and a bad
// option ends with status 2.
#include <windows.h>
#undef LoadImage  // windows.h names LoadImageA so; the machine has its own LoadImage
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "shell/command_line.h"
#include "shell/startup.h"

namespace {

// On standard output when the program has one (run from a console or redirected), else in a
// message box: a GUI-subsystem program has no console of its own.
[[noreturn]] void ShowText(const char* text) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(std::strlen(text));
    std::_Exit(::WriteFile(out, text, size, &written, nullptr) && written == size ? 0 : 1);
  }
  ::MessageBoxA(nullptr, text, "Zekora", MB_OK);
  std::_Exit(0);
}

// A usage error: on standard error when there is one, else in a message box; status 2.
[[noreturn]] void BadUsage(const std::string& why) {
  const std::string text = "zekora: " + why + "\n";
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (err != nullptr && err != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    ::WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  } else {
    ::MessageBoxA(nullptr, text.c_str(), "Zekora", MB_OK | MB_ICONERROR);
  }
  std::_Exit(2);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const zek::shell::HostCommandLine command = zek::shell::ParseHostCommandLine(__argc, __argv);
  if (command.request == zek::shell::HostRequest::kBadUsage) BadUsage(command.error);
  if (command.request != zek::shell::HostRequest::kRun) {
    ShowText(command.request == zek::shell::HostRequest::kHelp ? zek::shell::kHostHelp
                                                               : zek::shell::kHostVersion);
  }
  zek::shell::RunShell(command.image, command.scale, command.fps, command.recordInput);
}
