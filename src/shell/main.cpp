// The desktop host's entry over the SDL2 main window: the image named on the command line, or
// the file-open dialog; "--help" and "--version" print their text instead, and a bad option
// ends with status 2.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/process_start.h"
#include "shell/command_line.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
  zek::platform::EnsureStandardDescriptors();
  zek::platform::IgnoreFileSizeSignal();
  const zek::shell::HostCommandLine command = zek::shell::ParseHostCommandLine(argc, argv);
  if (command.request == zek::shell::HostRequest::kBadUsage) {
    std::fprintf(stderr, "zekora: %s\n", command.error.c_str());
    std::_Exit(2);
  }
  if (command.request != zek::shell::HostRequest::kRun) {
    const char* text = command.request == zek::shell::HostRequest::kHelp ? zek::shell::kHostHelp
                                                                         : zek::shell::kHostVersion;
    const bool written = std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0;
    std::_Exit(written ? 0 : 1);
  }
  zek::shell::RunShell(command.image, command.scale, command.fps, command.recordInput);
}
