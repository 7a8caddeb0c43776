// The desktop host's command line.
#include "shell/command_line.h"

#include <cstring>

namespace zek::shell {

HostCommandLine ParseHostCommandLine(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr || argv[1][0] == '\0') return {HostRequest::kRun, {}};
  const char* first = argv[1];
  if (std::strcmp(first, "--help") == 0) return {HostRequest::kHelp, {}};
  if (std::strcmp(first, "--version") == 0) return {HostRequest::kVersion, {}};
  return {HostRequest::kRun, std::string(first)};
}

}  // namespace zek::shell
