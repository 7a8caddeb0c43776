// What zekrun writes at the end of a run: the machine state as JSON, a memory dump and a
// screenshot. Each returns an empty string on success, else why the file could not be written.
#pragma once

#include <string>
#include <vector>

#include "core/machine.h"
#include "exec/run.h"
#include "report.h"
#include "services/display.h"

namespace zek::run {

struct NamedPath {
  const char* what;  // how the command line names it: "IMAGE", "--state", ...
  std::string path;  // empty: not given
};

// Why two of the paths may not be used together: an output that would overwrite the image or
// another output. Paths denote the same file when they are one file (device and inode) or, when
// a file does not exist yet, when their normalised absolute forms are equal. Empty when all differ.
std::string OutputClash(const std::vector<NamedPath>& paths);

// Each writer below removes the regular file it was writing when the write fails, so that no
// partial output is left behind.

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
