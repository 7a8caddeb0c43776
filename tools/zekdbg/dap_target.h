// What the Debug Adapter asks of the debugger: load, resume in one of several motions, and the
// source and symbol look-ups that turn addresses into places. Registers and memory are read from
// the machine record directly; writes go through the debugger.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/machine.h"

namespace zek::dap {

enum class StopReason { Entry, Step, Breakpoint, Pause, Fault, Exited };

struct Stop {
  StopReason reason = StopReason::Step;
  std::string description;  // a fault's report, or why a motion could not be made
  uint32_t exitCode = 0;    // Exited: the status the program ended with
};

enum class Motion {
  Continue,         // to a breakpoint, a fault or the end
  Instruction,      // one instruction
  Line,             // to the next source line (one instruction without a line table)
  Over,             // to the next source line in this function, calls run through
  Out,              // to the return into the caller
  BackInstruction,  // one instruction back in time
  BackLine,         // back to the previous source line
  ReverseContinue,  // back to the previous breakpoint hit, or the start
};

struct SourcePos {
  std::string path;
  int line = 0;
  int column = 0;
};

// Loads the image and its symbols (beside the image when `symbols` is empty). False with `error`;
// a file that is not a regular file (a FIFO, a device, a directory) is refused without opening.
bool TargetLoad(const std::string& image, const std::string& symbols, std::string& error);

// Why the symbol file beside the image was not used; empty when it was, or there was none.
std::string TargetSymbolWarning();

// Whether the motions back in time are available.
bool TargetCanReverse();

struct BreakpointSpec {
  uint32_t address = 0;
  std::string condition;     // an expression; empty: always stops
  std::string hitCondition;  // "N", ">= N", "% N", ...: which arrivals stop; empty: every one
  std::string logMessage;    // a logpoint's text, {EXPR} replaced by values; empty: it stops
};

// Replaces every breakpoint. Returns, for each one in order, why it was refused (empty: set).
std::vector<std::string> TargetSetBreakpoints(const std::vector<BreakpointSpec>& breakpoints);

// Moves the machine; runs on the adapter's worker thread.
Stop TargetResume(Motion motion);

// Ends a motion at the next instruction boundary the machine looks at, as a pause (any thread);
// TargetClearPause forgets such a request before a motion starts.
void TargetRequestPause();
void TargetClearPause();

// The machine being debugged. Only read while no motion runs.
MachineState& TargetMachine();

// Sets register `index` of bank 'r', 's' or 'x'; refused in the recorded past.
bool TargetSetRegister(char bank, unsigned index, uint32_t value, std::string& error);

// Writes bytes into machine memory through the store path; refused in the recorded past.
bool TargetWriteMemory(uint32_t address, const std::vector<uint8_t>& bytes, std::string& error);

// The source line of the instruction at `address`, when the line table has it.
std::optional<SourcePos> TargetSourceAt(uint32_t address);

// The first address of the first line at or after `line` in the source file `path` that has
// code; `actualLine` receives that line.
std::optional<uint32_t> TargetAddressOfLine(const std::string& path, int line, int& actualLine);

// `label+0x6` for an address, empty without symbols.
std::string TargetSymbolize(uint32_t address);

// The value of an expression over registers, symbols and numbers; nullopt with `error`.
std::optional<uint32_t> TargetEvaluate(const std::string& expression, std::string& error);

}  // namespace zek::dap
