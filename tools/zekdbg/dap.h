// zekdbg --dap: the debugger over the Debug Adapter Protocol, one session on a pair of streams.
#pragma once

#include <cstdio>

namespace zek::dap {

// Serves one session: requests from `in`, responses and events to `out`, until a disconnect
// request or the end of `in`. Returns the process exit status: 0, or 1 when the input broke off
// inside a message or `out` went away.
int Serve(std::FILE* in, std::FILE* out);

}  // namespace zek::dap
