// The desktop host's entry over the SDL2 main window: the image named by the command line, or
// the file-open dialog.
#include <optional>
#include <string>

#include "shell/startup.h"

namespace {

std::optional<std::string> ImageArgument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '\0') return std::string(argv[i]);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  zek::shell::RunShell(ImageArgument(argc, argv));
}
