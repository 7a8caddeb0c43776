// zekrun's counted runs: the machine under an instruction budget, in slices so that a stop
// request (a timeout, a signal) still ends it, or one instruction at a time for the trace. Only
// --max-steps and --trace use them; the default run is the worker's own loop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "core/machine.h"
#include "symbols/symbols.h"

namespace zek::run {

struct TraceOptions {
  std::FILE* out = nullptr;      // no trace when null
  std::optional<uint32_t> from;  // start tracing the first time the PC gets here
  uint64_t limit = UINT64_MAX;   // lines at most
  const sym::Table* symbols = nullptr;
};

struct SteppedOptions {
  uint64_t maxSteps = UINT64_MAX;  // instructions at most; then the run ends as "steps"
  TraceOptions trace;
  // Looked at between slices when set: true stops the run as a stop request does (a runner
  // without a second thread keeps its time limit this way).
  bool (*expired)() = nullptr;
};

// The errno of the trace's first failed write, 0 when none failed; read once the worker has ended.
int TraceWriteError();

// Instructions run so far by the counted run; read once the worker has ended.
uint64_t SteppedCount();

// Starts the counted run on a worker thread of its own, like StartWorker: it serves the exits,
// keeps the last in gWorker.lastExit, stops on gWorker.stop and sends the close request. False
// with the reason when the thread could not be made.
bool StartStepped(MachineState& m, const SteppedOptions& options, std::string& why);

// The same run on the calling thread, returning when it has ended.
void RunSteppedHere(MachineState& m, const SteppedOptions& options);

// The trace line of one instruction before it ran (the machine as `before`, the instruction at
// before's PC) and after (`after`, memory `memory`); "" when nothing could be shown.
struct Snapshot {
  uint32_t R[16], S[16], pc;
  // The words an instruction may store to: its memory operand, the stack top and the slot above.
  uint32_t at[3];
  uint32_t word[3];
  bool valid[3];
};
Snapshot Take(const MachineState& m, uint32_t pc);
std::string TraceLine(const MachineState& m, const Snapshot& before, const sym::Table* symbols);

}  // namespace zek::run
