// The desktop host's command line: options first, each at most once and in any order ("--scale
// N|auto", "--fps N", "--record-input FILE", each also as "--option=value"), then the image: the
// next argument, when it is present and not empty, is its path and any further arguments are
// ignored; exactly "--help" or "--version" as the first argument asks for that text instead.
// Shared by the SDL and the Win32 host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/window_scale.h"
#include "services/clock.h"

namespace zek::shell {

enum class HostRequest { kRun, kHelp, kVersion, kBadUsage };

using platform::kMaxScale;
using platform::kScaleAuto;

struct HostCommandLine {
  HostRequest request = HostRequest::kRun;
  std::optional<std::string> image;  // with kRun; none: choose it in the file-open dialog
  int scale = 1;                     // with kRun: 1 to kMaxScale, or kScaleAuto
  uint32_t fps = 60;                 // with kRun: frame slots per second, 1 to kMaxFps
  std::string recordInput;           // with kRun: where to write the input script, "" for none
  std::string error;                 // with kBadUsage: "--option: why"
};

HostCommandLine ParseHostCommandLine(int argc, const char* const* argv);

inline constexpr char kHostHelp[] =
    "Usage: zekora [--scale N|auto] [--fps N] [--record-input FILE] [IMAGE]\n"
    "Runs a Zekora image (.zek) in a window. Without IMAGE, or with an empty one, a file-open\n"
    "dialog chooses it. Further arguments are ignored. F12 writes the frame shown as a PNG\n"
    "file (zekora-DATE-TIME.png) into the current directory. ZEK_ENGINE in the environment\n"
    "chooses the engine: translate, interpret or reference.\n"
    "  --scale N|auto  show each frame pixel as N x N window pixels (1 to 16, default 1);\n"
    "                  auto: the largest N at which the window fits the screen\n"
    "  --fps N         frame slots per second of the clock service's next frame (1 to 1000,\n"
    "                  default 60)\n"
    "  --record-input FILE\n"
    "                  write the keyboard and pointer events as an input script that\n"
    "                  zekrun --input replays\n"
    "  --help          show this text\n"
    "  --version       show the version\n";
inline constexpr char kHostVersion[] = "zekora 0.1.0\n";

}  // namespace zek::shell
