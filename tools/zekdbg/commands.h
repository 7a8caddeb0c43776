// zekdbg's command words over the debugger core: gdb's words and abbreviations where they fit.
#pragma once

#include <string>
#include <vector>

namespace zek::dbg {

enum class Outcome { Done, Failed, Quit };

// Runs one command line, printing its output on stdout and its errors ("zekdbg: ...") on stderr.
// An empty line or a # comment does nothing.
Outcome RunCommand(const std::string& line);

// A file the session reads besides the image, its symbol file and its sources (the -x commands,
// the --input script): no command writes over it. `what` names it in messages ("the input
// script").
void AddSessionRead(const char* what, const std::string& path);

// Sends what commands print, output and errors alike, to `sink` instead of stdout and stderr;
// null sends it back there.
void CaptureOutput(std::string* sink);

// Whether a command line would move the machine (run, step, continue, reverse, ...) or end the
// session: the DAP console leaves those to the client's controls.
bool MovesTheMachine(const std::string& line);

// The command words, for completion.
std::vector<std::string> CommandWords();

// The text of `help`.
extern const char kCommandHelp[];

}  // namespace zek::dbg
