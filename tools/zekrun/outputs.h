// What zekrun writes at the end of a run: the machine state as JSON, a memory dump and a
// screenshot. Each returns an empty string on success, else why the file could not be written.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/files.h"
#include "core/machine.h"
#include "exec/run.h"
#include "report.h"
#include "services/display.h"

namespace zek::run {

using tool::NamedPath;  // how the command line names a path: "IMAGE", "--state", ...

// Why two of the paths may not be used together: an output that would overwrite the image or
// another output. Paths denote the same file when they are one file (device and inode) or, when
// a file does not exist yet, when their normalised absolute forms are equal. Empty when all differ.
std::string OutputClash(const std::vector<NamedPath>& paths);

// An output file opened for writing. A FIFO without a reader is refused at once instead of
// blocking the run; `created` tells whether the open made a new regular file, the only kind a
// failed write removes again.
struct Output {
  std::FILE* file = nullptr;
  bool created = false;
  std::string error;  // why the open failed
};
Output OpenOutput(const std::string& path);

// Closes an output; empty, or why the data did not all reach the file (the failing write's or
// the close's reason). A file the open created is removed when that failed.
std::string CloseOutput(const std::string& path, Output& out);

// Each writer below removes the file it created when the write fails, so that no partial output
// is left behind; a file that was there before, a device or a pipe is never removed.

// {"R": [...], "S": [...], "X": [...], "limit": n, "exit": {"kind", "code", "pc", "at",
// "address", "access", "limit", "signal", "steps"}, "display": {"mode", "width", "height", "bits",
// "frame"}} on one line, integers in decimal; docs/zekrun.md tells every key.
std::string StateJson(const MachineState& m, const DisplayState& d, const RunReport& report);
std::string WriteState(const std::string& path, const MachineState& m, const DisplayState& d,
                       const RunReport& report);

// Machine memory from address 0 to limit + 30 inclusive.
std::string WriteMemory(const std::string& path, const MachineState& m);

// Text as it is.
std::string WriteText(const std::string& path, const std::string& text);

// The frame as the window shows it, at the frame's size, as an RGB PNG.
std::string WriteScreenshot(const std::string& path, const MachineState& m, const DisplayState& d);

}  // namespace zek::run
