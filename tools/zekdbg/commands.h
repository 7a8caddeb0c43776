// zekdbg's command words over the debugger core: gdb's words and abbreviations where they fit.
#pragma once

#include <string>

namespace zek::dbg {

enum class Outcome { Done, Failed, Quit };

// Runs one command line, printing its output on stdout and its errors ("zekdbg: ...") on stderr.
// An empty line or a # comment does nothing.
Outcome RunCommand(const std::string& line);

// The text of `help`.
extern const char kCommandHelp[];

}  // namespace zek::dbg
