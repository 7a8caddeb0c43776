// SIGINT and SIGTERM ask the machine to stop at an instruction boundary, so that zekrun can still
// write its outputs. The handler only stores into lock-free atomics.
#pragma once

namespace zek::run {

// Installs the handlers; a second signal of the same kind ends the process at once.
void CatchStopSignals();

// The first signal caught (SIGINT or SIGTERM), 0 for none.
int CaughtSignal();

}  // namespace zek::run
