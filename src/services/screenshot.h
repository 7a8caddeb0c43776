// The frame as the window shows it, at the frame's own size, as a PNG: zekrun's --screenshot and
// the desktop host's screenshot key. Reads the display state and machine memory as a paint does
// (without a lock, bounded by machine memory), so the window thread can take one while the
// machine runs without waiting for the worker.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "core/machine.h"
#include "services/display.h"

namespace zek {

// The PNG file's bytes in `png`; empty on success, else why not.
std::string FramePng(const MachineState& m, const DisplayState& d, std::vector<uint8_t>& png);

// "zekora-YYYYMMDD-HHMMSS" of a local time.
std::string ScreenshotStem(const std::tm& local);

// Writes `bytes` into a new file `directory`/`stem`.png, or `stem`-1.png, -2 ... when that name
// is taken: an existing file is never replaced. Empty on success with the file's path in `path`,
// else why not (a partly written file is removed).
std::string WriteNewFile(const std::string& directory, const std::string& stem,
                         const std::vector<uint8_t>& bytes, std::string& path);

// The frame, written as a PNG into the current directory under the stem of the local time now;
// `path` is the file's full path.
std::string SaveScreenshot(const MachineState& m, const DisplayState& d, std::string& path);

}  // namespace zek
