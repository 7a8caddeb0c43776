// The adapter's debugger target over the debugger core: one motion per core command, symbols and
// lines from the session's symbol file.
#include <filesystem>

#include "dap_target.h"
#include "debug/session.h"

namespace zek::dap {

namespace {

// Adapter calls are translated into debugger core commands, and the core's stop reports are turned
// back into the adapter's Stop. A motion enters through TargetResume, which runs one core command
// and passes its result to FromCore. Source look-ups read the session's symbol table in both
// directions, address to line and line to address. The state is global: the core's session and
// machine, plus this list, which holds just the numbers the core accepted so that the next
// replacement can delete them.
std::vector<int> gNumbers;  // the core's numbers of the adapter's breakpoints

// A line table file name as an absolute path: relative names are taken from the symbol file's
// directory when the file is there, else from the current directory.
std::string SourcePath(const std::string& file) {
  namespace fs = std::filesystem;
  fs::path p(file);
  if (p.is_absolute()) return p.lexically_normal().string();
  std::error_code ec;
  const std::string& symbols = debug::gDebug.symbols.path;
  if (!symbols.empty()) {
    // The error code keeps a failed look-up from throwing. With symbols in /p/out/a.sym, the name
    // ../src/m.s becomes /p/src/m.s if that file exists.
    const fs::path beside = fs::absolute(fs::path(symbols).parent_path() / p, ec);
    if (!ec && fs::exists(beside, ec)) return beside.lexically_normal().string();
  }
  // Existence is not checked here, so a file found in neither place still yields a path.
  return fs::absolute(p, ec).lexically_normal().string();
}

// The core's own text for a stop, on one line, without "Program ended: " and the step count.
std::string StopText(const debug::StopInfo& info) {
  std::string text = debug::FormatStop(info);
  text = text.substr(0, text.find('\n'));
  const std::string prefix = "Program ended: ";
  if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
  // The last match is cut, so the same words earlier in the message survive: "Program ended: bad
  // load, step 41" becomes "bad load".
  const size_t step = text.rfind(", step ");
  if (step != std::string::npos) text.erase(step);
  return text;
}

Stop FromCore(const debug::StopInfo& info) {
  switch (info.kind) {
    case debug::StopKind::Step: return Stop{StopReason::Step, "", 0};
    case debug::StopKind::Breakpoint: return Stop{StopReason::Breakpoint, info.message, 0};
    case debug::StopKind::Watchpoint: return Stop{StopReason::Breakpoint, StopText(info), 0};
    case debug::StopKind::Paused: return Stop{StopReason::Pause, "", 0};
    case debug::StopKind::HistoryStart: return Stop{StopReason::Step, StopText(info), 0};
    case debug::StopKind::NotRunning:
      // Only an ended program ends the session; any other refusal stops where the machine is.
      if (debug::gDebug.exited) return Stop{StopReason::Exited, info.message, info.exit.code};
      return Stop{StopReason::Step, info.message, 0};
    case debug::StopKind::Exited:
      if (info.exit.kind == ExitKind::Fault) return Stop{StopReason::Fault, StopText(info), 0};
      return Stop{StopReason::Exited, StopText(info), info.exit.code};
  }
  return Stop{};
}

}  // namespace

namespace {

// Opening a FIFO without a writer blocks, and a device may never end: only regular files load.
bool RegularOrAbsent(const std::string& path, std::string& error) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found ||
      status.type() == std::filesystem::file_type::regular)
    return true;
  error = path + ": not a regular file";
  return false;
}

}  // namespace

bool TargetLoad(const std::string& image, const std::string& symbols, std::string& error) {
  if (!RegularOrAbsent(image, error)) return false;
  if (!symbols.empty() && !RegularOrAbsent(symbols, error)) return false;
  if (symbols.empty() && !RegularOrAbsent(debug::DefaultSymbolPath(image), error)) return false;
  return debug::DebugLoad(image, symbols, error);
}

std::string TargetSymbolWarning() {
  return debug::gDebug.symbolWarning;
}

bool TargetCanReverse() {
  return true;
}

std::vector<std::string> TargetSetBreakpoints(const std::vector<BreakpointSpec>& breakpoints) {
  for (int n : gNumbers) debug::DebugDelete(n);
  gNumbers.clear();
  std::vector<std::string> refused;
  for (const BreakpointSpec& b : breakpoints) {
    std::string error;
    if (const int n = debug::DebugBreakAt(b.address, b.condition, false, error)) {
      gNumbers.push_back(n);
      error.clear();
      if (!debug::DebugSetHitCondition(n, b.hitCondition, error) ||
          !debug::DebugSetLogMessage(n, b.logMessage, error)) {
        debug::DebugDelete(n);
        gNumbers.pop_back();
      }
    } else if (error.empty()) {
      error = "refused";
    }
    refused.push_back(error);
  }
  return refused;
}

void TargetRequestPause() {
  debug::DebugRequestPause();
}
void TargetClearPause() {
  debug::gDebug.pause.store(false);
}

Stop TargetResume(Motion motion) {
  const bool backward = motion == Motion::BackInstruction || motion == Motion::BackLine ||
                        motion == Motion::ReverseContinue;
  if (backward && !debug::gDebug.history) {
    // Nothing ran yet: the start of the program is the start of its history.
    return Stop{StopReason::Step, "No more reverse-execution history.", 0};
  }
  switch (motion) {
    case Motion::Continue:
      return FromCore(debug::gDebug.started ? debug::DebugContinue() : debug::DebugRun());
    case Motion::Instruction: return FromCore(debug::DebugStepInstructions(1));
    case Motion::Line: return FromCore(debug::DebugStepLine());
    case Motion::Over: return FromCore(debug::DebugNext());
    case Motion::Out: return FromCore(debug::DebugFinish());
    case Motion::BackInstruction: return FromCore(debug::DebugReverseStepInstructions(1));
    case Motion::BackLine: return FromCore(debug::DebugReverseStepLine());
    case Motion::ReverseContinue: return FromCore(debug::DebugReverseContinue());
  }
  return Stop{};
}

MachineState& TargetMachine() {
  return gMachine;
}

bool TargetSetRegister(char bank, unsigned index, uint32_t value, std::string& error) {
  return debug::DebugSetRegister(bank, index, value, error);
}

bool TargetWriteMemory(uint32_t address, const std::vector<uint8_t>& bytes, std::string& error) {
  return debug::DebugWriteMemory(address, bytes, error);
}

std::optional<SourcePos> TargetSourceAt(uint32_t address) {
  const debug::LineEntry* e = debug::DebugLine(address);
  // Just an exact address counts: if the look-up for 0x42 yields the entry at 0x40, there is no
  // result.
  if (!e || e->address != address) return std::nullopt;
  return SourcePos{SourcePath(e->file), e->line, e->column};
}

std::optional<uint32_t> TargetAddressOfLine(const std::string& path, int line, int& actualLine) {
  const std::string name = std::filesystem::path(path).filename().string();
  return debug::FirstCodeFrom(debug::gDebug.symbols, {path, name}, line, actualLine);
}

std::string TargetSymbolize(uint32_t address) {
  return debug::DebugLabel(address);
}

std::optional<uint32_t> TargetEvaluate(const std::string& expression, std::string& error) {
  uint32_t value = 0;
  if (!debug::DebugEvaluate(expression, value, error)) return std::nullopt;
  return value;
}

}  // namespace zek::dap
