// The debugger core: one process-wide debug session over the one machine, and free functions
// that load an image, run and step it forwards and backwards, and inspect and change its state.
// No terminal I/O here: fronts (the zekdbg command line, the DAP server) print what these return.
//
// Steps count executed instructions from the start of the run. Every run is recorded: the
// history keeps snapshots of registers and memory and the effect of every service call, so
// reverse execution re-executes from a snapshot without calling a service again. While the
// current step lies before the end of the history the session is "in the past": forward commands
// replay the history, and changes to the state are refused until the present is reached again.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "debug/symbols.h"
#include "engine/engine.h"
#include "exec/run.h"
#include "services/input.h"

namespace zek::debug {

enum class StopKind : uint8_t {
  Step,          // the requested steps, line or call ended as asked
  Breakpoint,    // reached breakpoint `number`
  Watchpoint,    // an instruction or service changed the bytes of watchpoint `number`
  Exited,        // the program ended: `exit` says how
  HistoryStart,  // reverse execution reached the oldest recorded step
  Paused,        // DebugRequestPause was seen
  NotRunning,    // nothing to do: no image, or the program ended already (`message` says which)
};

struct StopInfo {
  StopKind kind = StopKind::Step;
  uint32_t pc = 0;
  int number = 0;  // Breakpoint, Watchpoint
  RunExit exit{};  // Exited
  // Watchpoint: the first watched word that changed, before and after, and where it lies.
  uint32_t watchOld = 0, watchNew = 0, watchAddress = 0;
  std::string message;  // NotRunning: why; Breakpoint: the error of a condition that failed
};

struct Breakpoint {
  int number = 0;
  uint32_t address = 0;
  std::string where;      // the location as given
  std::string condition;  // empty: always stops
  bool temporary = false;
  bool enabled = true;
  uint64_t hits = 0;         // stops made here
  uint64_t reached = 0;      // arrivals going forwards with the condition true
  uint64_t ignore = 0;       // arrivals still to pass before stopping
  std::string hitCondition;  // "N", "== N", ">= N", "> N", "< N", "<= N" or "% N" over `reached`
  std::string logMessage;    // a logpoint: logged through gDebug.log instead of stopping
};

struct Watchpoint {
  int number = 0;
  uint32_t address = 0, length = 4;
  std::string where;
  std::vector<uint8_t> bytes;  // the watched bytes as last seen
  uint64_t hits = 0;
  bool enabled = true;
};

struct History;  // the recording: snapshots and the service log (history.h)

struct DebugSession {
  std::string image;
  std::string symbolArg;  // the symbol file as DebugLoad was given it (empty: beside the image)
  DebugSymbols symbols;
  std::vector<uint8_t> loadedBytes;  // memory as the image left it: header and body
  std::string symbolWarning;         // why the symbol file beside the image was not used
  bool loaded = false;
  bool started = false;  // an execution command ran
  bool exited = false;   // the program ended (a halt, a fault or trap 0) at this step
  RunExit lastExit{};
  uint64_t step = 0;  // instructions executed to reach the current state
  std::vector<Breakpoint> breakpoints;
  std::vector<Watchpoint> watchpoints;
  int nextNumber = 1;          // breakpoints and watchpoints share the numbering
  History* history = nullptr;  // null while recording is off
  bool recording = true;       // the next run records (record / record stop)
  std::atomic<bool> pause{false};
  // Where a logpoint's text goes (called on the thread that moves the machine); none: dropped.
  void (*log)(const std::string& text) = nullptr;
  std::atomic<uint64_t> progress{0};  // runs of forward and reverse commands, for waiting on
};

extern DebugSession gDebug;

// --- Session -----------------------------------------------------------------------------------

// Loads `image` into the one machine (a fresh state) and its symbols: `symbolPath`, or the file
// beside the image when empty. False with `error` set on a refused image or a bad symbol file.
bool DebugLoad(const std::string& image, const std::string& symbolPath, std::string& error);

// The input script that the input service of the next DebugLoad's image sees (zekdbg --input).
// The clock and input services run on the virtual clock, so replaying the history never waits
// and never reads input again: their effects are recorded like every service call's.
void DebugSetInputScript(std::vector<InputEvent> events);

// Ends the session: closes the program's files and frees the history.
void DebugUnload();

// Loads the image afresh, as DebugLoad did, keeping breakpoints, watchpoints and their numbers:
// the program has not started again. The files it wrote in vmdat stay as they are.
bool DebugReload(std::string& error);

// The current step, the last recorded one, and whether the current one lies before it.
uint64_t DebugStep();
uint64_t DebugHistoryEnd();
bool DebugInPast();

// Bytes held by the recording, and its snapshot count (for `info record`).
uint64_t DebugHistoryBytes();
uint64_t DebugSnapshotCount();

// Instructions between periodic snapshots (tests use small ones to cross many).
void DebugSetSnapshotInterval(uint64_t instructions);

// The most the history may hold besides its copy of memory (default 512 MiB); the oldest
// snapshots go first.
void DebugSetHistoryLimit(uint64_t bytes);

// The engine the machine runs on (default: DefaultEngine()); the reference loop, or back to the
// default.
void DebugUseEngine(Engine engine);
Engine DebugEngine();
void DebugUseReferenceEngine(bool reference);

// Asks a running command to stop at the next instruction boundary (any thread); a request made
// while none runs stops the next one at once (clear gDebug.pause to drop it). Every other
// function runs on one thread at a time.
void DebugRequestPause();

// --- Execution ---------------------------------------------------------------------------------

StopInfo DebugRun();  // from the start: refused once the program has started
// Starts the program and stops before its first instruction (after a DebugReload when it ran).
StopInfo DebugStartAtEntry();
StopInfo DebugContinue();
StopInfo DebugStepInstructions(uint64_t count);
StopInfo DebugStepLine();  // to the next source line; one instruction without a line table
StopInfo DebugNext();      // like DebugStepLine (or one instruction) but over calls
StopInfo DebugFinish();    // until the current call returns
// Until `address` is reached, or (without one) like DebugNext but never backwards in a loop.
StopInfo DebugUntil(std::optional<uint32_t> address);

StopInfo DebugReverseStepInstructions(uint64_t count);
StopInfo DebugReverseStepLine();
StopInfo DebugReverseContinue();  // back to the previous breakpoint or watchpoint hit
// Back to the call that entered the current function (the state before it), and back one line
// stepping over calls.
StopInfo DebugReverseFinish();
StopInfo DebugReverseNext();

// Recording: on by default; off, forward runs keep no history and reverse commands are refused.
// Stopping drops the history (refused in the recorded past); starting again records from the
// current step. False with `error` set when it is already so.
bool DebugRecording();
bool DebugRecordStart(std::string& error);
bool DebugRecordStop(std::string& error);

// --- Breakpoints and watchpoints ---------------------------------------------------------------

// ADDR (an expression), LABEL or FILE:LINE. False with `error` set when it names nothing.
bool ResolveLocation(const std::string& text, uint32_t& address, std::string& error);

// Returns the new breakpoint's number, 0 with `error` set on a bad location or condition.
int DebugBreak(const std::string& location, const std::string& condition, bool temporary,
               std::string& error);
int DebugBreakAt(uint32_t address, const std::string& condition, bool temporary,
                 std::string& error);
int DebugWatch(const std::string& location, uint32_t length, std::string& error);
// A hit condition (see Breakpoint) or, empty, none; a log message whose {EXPR} parts are
// replaced by their values in decimal, or empty for a breakpoint that stops. Going backwards,
// hit conditions are not looked at and logpoints neither stop nor log.
bool DebugSetHitCondition(int number, const std::string& text, std::string& error);
bool DebugSetLogMessage(int number, const std::string& text, std::string& error);
bool DebugDelete(int number);  // a breakpoint or a watchpoint
// A breakpoint's condition (empty: none); passing its next `count` arrivals; enabling or
// disabling a breakpoint or a watchpoint. False with `error` set for an unknown number.
bool DebugSetCondition(int number, const std::string& condition, std::string& error);
bool DebugIgnore(int number, uint64_t count, std::string& error);
bool DebugEnable(int number, bool enabled, std::string& error);
void DebugDeleteAll();

// --- State -------------------------------------------------------------------------------------

// An expression in the assembler's syntax over symbols and registers (r0..r15, s0..s15, x0..x15,
// pc), with the comparisons == != < <= > >= at its top. False with `error` set.
bool DebugEvaluate(const std::string& text, uint32_t& value, std::string& error);

// REG = EXPR (r3, s1, x0, pc) or [ADDR] = EXPR / {b,h,w}[ADDR] = EXPR for memory. Refused in the
// past.
bool DebugAssign(const std::string& text, std::string& error);
bool DebugSetRegister(char bank, unsigned index, uint32_t value, std::string& error);
bool DebugWriteMemory(uint32_t address, const std::vector<uint8_t>& bytes, std::string& error);
// Reads bytes from machine memory; false when [address, address + count) leaves memory + guard.
bool DebugReadMemory(uint32_t address, uint32_t count, std::vector<uint8_t>& out);

uint32_t DebugPC();
// Whether the instruction at `address` differs from the image's bytes there (self-modified
// code, or code written at run time): its source line then no longer describes it.
bool DebugCodeChanged(uint32_t address);
// "loop+0x6" for a labelled address, else "".
std::string DebugLabel(uint32_t address);
const LineEntry* DebugLine(uint32_t address);

// --- Text for the fronts ----------------------------------------------------------------------

// One line saying where the machine stopped and why, then the source or instruction line.
std::string FormatStop(const StopInfo& stop);
std::string FormatRegisters();
std::string FormatBreakpoints();
std::string FormatFiles();
std::string FormatDisplay();
// count lines from `address`, the current instruction marked with "=>".
std::string FormatDisassembly(uint32_t address, unsigned count);
// x/Nb, x/Nh, x/Nw, x/Ng: `unit` 1, 2, 4 or 8, in hexadecimal.
std::string FormatExamine(uint32_t address, unsigned count, unsigned unit, std::string& error);
// x/Ns: `count` NUL-terminated strings from `address`, each on a line with C escapes.
std::string FormatString(uint32_t address, unsigned count, std::string& error);
// Source lines around `address` (or the current PC) from the line table's file.
std::string FormatList(std::optional<uint32_t> address, std::string& error);
std::string FormatBacktrace();

// The call chain, innermost first: the PC, then each return address found on the stack (a word
// just past a call instruction), best effort. `stack` is where the word lies, 0 for the PC;
// `call` is the call instruction before the return address (for the innermost frame the PC, or
// the faulting instruction at a fault), the place a frame is shown at.
struct Frame {
  uint32_t pc = 0;
  uint32_t stack = 0;
  uint32_t call = 0;
};
std::vector<Frame> DebugBacktrace(unsigned maxFrames = 64);

// The frame as the window shows it: width x height pixels of 3 bytes, rows top-down. False when
// there is no frame.
bool DebugFrameRgb(int& width, int& height, std::vector<uint8_t>& rgb);

}  // namespace zek::debug
