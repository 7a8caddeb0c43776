/*
 * Runs the machine by calling Run again and again with a small budget, counting what was executed
 * and writing a trace if asked. Both entry points end up in Loop, on a new thread or the caller's.
 * For a traced step Loop takes a Snapshot, runs one instruction, serves its exit and lets
 * TraceLine compare the snapshot with the machine. The count and the first write error are left in
 * plain globals, to be read once the worker has ended.
 */
#include "stepping.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "asm/disassembler.h"
#include "core/bytes.h"
#include "exec/run.h"
#include "isa/isa.h"
#include "services/clock.h"
#include "services/display.h"
#include "services/host_window.h"
#include "services/worker.h"

namespace zek::run {

namespace {

// Instructions per slice of a budgeted run: a stop request is seen within one slice.
constexpr uint64_t kSlice = uint64_t{1} << 16;

uint64_t gCount = 0;
int gTraceError = 0;  // the errno of the trace's first failed write

void NoteTraceResult(bool ok) {
  // A failure that left errno at 0 is kept as EIO, since 0 stands for no failure. Callers clear
  // errno first so that no stale value is taken.
  if (!ok && !gTraceError) gTraceError = errno ? errno : EIO;
}

std::string Hex32(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// The flags set in S1's current byte, "SZAOPC" order, "-" for none.
std::string Flags(uint32_t s1) {
  std::string out;
  // The flags are bits 15 to 8 of S1, highest first; a dot marks a bit that is not shown. 0x4100
  // has bits 14 and 8 set and gives "ZC".
  const char* names = "SZ.AOP.C";
  for (int bit = 7; bit >= 0; --bit) {
    if (names[7 - bit] != '.' && (s1 >> (8 + bit)) & 1) out += names[7 - bit];
  }
  return out.empty() ? "-" : out;
}

void Loop(MachineState& m, SteppedOptions o) {
  uint64_t count = 0;
  uint64_t lines = 0;
  bool tracing = o.trace.out && !o.trace.from;
  const bool clocked = ClockCountsSteps(m);
  RunExit exit{};
  for (;;) {
    // Looked at before the budget, so a stop that coincides with the last allowed instruction is
    // reported as a stop.
    if (gWorker.stop.load(std::memory_order_relaxed) || (o.expired && o.expired())) {
      exit = {ExitKind::Stop, 0, m.S[2], 0, 0};
      break;
    }
    if (count == o.maxSteps) {
      exit = {ExitKind::Budget, 0, m.S[2], 0, 0};
      break;
    }
    // Once on, tracing stays on. `from` has a value here, because without one tracing began at the
    // start.
    if (o.trace.out && !tracing && m.S[2] == *o.trace.from) tracing = true;
    // Waiting for `from` also needs single steps, as the PC is compared only between calls of Run.
    // After the last trace line, full slices come back.
    const bool step = (o.trace.out && !tracing) || (tracing && lines < o.trace.limit);
    // With maxSteps 100000 the slices are 65536 and 34464.
    uint64_t slice = step ? 1 : std::min(o.maxSteps - count, kSlice);
    const uint64_t given = slice;
    std::optional<Snapshot> before;
    if (tracing && lines < o.trace.limit) before = Take(m, m.S[2]);
    exit = Run(m, RunPolicy::Budgeted(slice));
    // Run lowers `slice` to what it left unused, so the difference is what was executed.
    count += given - slice;
    // The clock moves before the exit is served, so a service sees the time with these steps
    // included.
    if (clocked) AdvanceClock(given - slice);
    const bool served = exit.kind != ExitKind::Budget && ServeExit(m, exit);
    // A step that executed nothing gets no line. The line is made after ServeExit, so a trap's
    // line shows what the service changed.
    if (before && given - slice == 1) {
      const std::string line = TraceLine(m, *before, o.trace.symbols) + "\n";
      errno = 0;
      NoteTraceResult(std::fputs(line.c_str(), o.trace.out) >= 0);
      // A trace that is complete is on disk while the run goes on.
      if (++lines == o.trace.limit) NoteTraceResult(std::fflush(o.trace.out) == 0);
    }
    if (exit.kind == ExitKind::Budget || served) continue;
    // A service trap ends the run only when a clock wait was cut short by a stop.
    if (exit.kind == ExitKind::Trap && exit.code != 0) exit = {ExitKind::Stop, 0, m.S[2], 0, 0};
    break;
  }
  HoldRepaints(false);
  errno = 0;
  // Buffered lines may fail only when flushed, so this result counts too.
  if (o.trace.out) NoteTraceResult(std::fflush(o.trace.out) == 0);
  gCount = count;
  gWorker.lastExit = exit;
  // Relaxed order: seeing this flag does not make gCount or gTraceError visible to another thread;
  // joining the worker does.
  m.status.fetch_or(kRunFinished, std::memory_order_relaxed);
  window::RequestClose();
}

}  // namespace

int TraceWriteError() {
  return gTraceError;
}

uint64_t SteppedCount() {
  return gCount;
}

Snapshot Take(const MachineState& m, uint32_t pc) {
  Snapshot s{};
  std::copy(m.R, m.R + 16, s.R);
  std::copy(m.S, m.S + 16, s.S);
  s.pc = pc;
  const uint8_t* p = m.memory + pc;
  const unsigned length = OpLength(p[1]);
  uint32_t disp = 0;
  // Sign-extended, then added modulo 2^32: 0xFFFC on a base of 0x1000 gives 0x0FFC.
  if (length == 4) disp = static_cast<uint32_t>(static_cast<int16_t>(Load16(p + 2)));
  if (length == 6) disp = Load32(p + 2);
  // Worked out for every instruction, even one without a memory operand; TraceLine prints only
  // words that changed.
  s.at[0] = m.R[p[0] & 0xF] + disp;
  s.at[1] = m.S[0];
  s.at[2] = m.S[0] + 4;
  for (int i = 0; i < 3; ++i) {
    // A word may start at the limit itself; its last three bytes then come from the slack behind
    // it.
    s.valid[i] = s.at[i] <= m.limit;
    s.word[i] = s.valid[i] ? Load32(m.memory + s.at[i]) : 0;
  }
  return s;
}

std::string TraceLine(const MachineState& m, const Snapshot& b, const sym::Table* symbols) {
  const uint8_t* p = m.memory + b.pc;
  as::DisLine d = as::DecodeInstruction(p, size_t{m.limit} + kBufferSlack - b.pc, b.pc);
  if (d.target) {
    const size_t at = d.text.find('@');
    std::string name = symbols ? sym::LabelText(*symbols, *d.target) : std::string();
    if (name.empty()) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "0x%x", *d.target);
      name = buf;
    }
    // The decoder's text holds '@' where the target goes: a label if there is one, else the
    // address in hex.
    if (at != std::string::npos) d.text.replace(at, 1, name);
  }
  std::string label = symbols ? sym::LabelText(*symbols, b.pc) : std::string();
  std::string line = Hex32(b.pc) + "  ";
  if (symbols) {
    // Pads to the column but never cuts a longer label.
    label.resize(std::max<size_t>(label.size(), 16), ' ');
    line += label + "  ";
  }
  std::string text = d.text;
  text.resize(std::max<size_t>(text.size(), 24), ' ');
  line += text;
  for (int i = 0; i < 16; ++i) {
    if (m.R[i] != b.R[i]) line += " r" + std::to_string(i) + "=" + Hex32(m.R[i]);
  }
  for (int i = 0; i < 16; ++i) {
    // S2 is the saved PC: it changes at every exit, not as the program's doing.
    if (i == 2 || m.S[i] == b.S[i]) continue;
    line += " s" + std::to_string(i) + "=" + Hex32(m.S[i]);
    if (i == 1) line += " [" + Flags(m.S[1]) + "]";
  }
  for (int i = 0; i < 3; ++i) {
    bool seen = false;
    // An operand on the stack can match another slot's address; the word is then shown once.
    for (int j = 0; j < i; ++j) seen = seen || (b.valid[j] && b.at[j] == b.at[i]);
    if (!b.valid[i] || seen) continue;
    const uint32_t now = Load32(m.memory + b.at[i]);
    if (now != b.word[i]) line += " [" + Hex32(b.at[i]) + "]=" + Hex32(now);
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

void RunSteppedHere(MachineState& m, const SteppedOptions& options) {
  m.status.fetch_or(kWorkerStarted, std::memory_order_relaxed);
  Loop(m, options);
}

bool StartStepped(MachineState& m, const SteppedOptions& options, std::string& why) {
  why.clear();
  if (m.status.load(std::memory_order_relaxed) & (kLoading | kWorkerStarted)) {
    why = "refused";
    return false;
  }
  m.status.fetch_or(kWorkerStarted, std::memory_order_relaxed);
  try {
    // The options are copied, but the trace file, the symbols and `m` are only referred to and
    // must outlive the worker.
    m.worker = std::thread([&m, options] { Loop(m, options); });
  } catch (const std::system_error& e) {
    why = e.what();
    return false;
  }
  return true;
}

}  // namespace zek::run
