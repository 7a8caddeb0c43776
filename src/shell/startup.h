// The desktop host's life on the window thread, over the host of host.h: the main window, the
// choice of the image, the run on the worker, and at the end the running-time report, the machine
// program's files closed and the end of the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "services/clock.h"

namespace zek::shell {

// Runs the host with the image named on the command line, or with the file-open dialog when
// there is none, in a window that shows each frame pixel as `scale` x `scale` pixels (kScaleAuto:
// as large as fits the screen), on the engine that ZEK_ENGINE names (the default one when it is
// unset or empty). The clock service runs on the real clock at `fps` frame slots per second; with
// `recordInput` the window's input events are written there as an input script. Ends the
// process: status 0 after the report, 1 when there is no window, no memory for the machine or
// the script cannot be written, 2 when ZEK_ENGINE names no engine of this build.
[[noreturn]] void RunShell(const std::optional<std::string>& imagePath, int scale,
                           uint32_t fps = kDefaultFps, const std::string& recordInput = "");

}  // namespace zek::shell
