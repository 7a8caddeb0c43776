// The desktop host's command line: the first argument, when it is not empty, is the path of the
// image and any further arguments are ignored; exactly "--help" or "--version" as the first
// argument asks for that text instead. Shared by the SDL and the Win32 host.
#pragma once

#include <optional>
#include <string>

namespace zek::shell {

enum class HostRequest { kRun, kHelp, kVersion };

struct HostCommandLine {
  HostRequest request;
  std::optional<std::string> image;  // with kRun; none: choose it in the file-open dialog
};

HostCommandLine ParseHostCommandLine(int argc, const char* const* argv);

inline constexpr char kHostHelp[] =
    "Usage: zekora [IMAGE]\n"
    "Runs a Zekora image (.zek) in a window. Without IMAGE, or with an empty one, a file-open\n"
    "dialog chooses it. Further arguments are ignored.\n"
    "  --help     show this text\n"
    "  --version  show the version\n";
inline constexpr char kHostVersion[] = "zekora 0.1.0\n";

}  // namespace zek::shell
