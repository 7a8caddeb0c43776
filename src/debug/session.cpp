// The session: loading, the forward and backward execution engine, breakpoints and watchpoints.
#include "debug/session.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <new>

#include "core/image.h"
#include "debug/evaluate.h"
#include "debug/history.h"
#include "engine/engine.h"
#include "exec/policy.h"
#include "exec/store.h"
#include "services/clock.h"
#include "services/display.h"
#include "services/files.h"
#include "services/input.h"
#include "services/worker.h"

namespace zek::debug {

DebugSession gDebug;

namespace {

History gHistory;
Engine gEngine = DefaultEngine();
std::map<int, Condition> gConditions;  // parsed conditions by breakpoint number

// Instructions per run while no breakpoint, watchpoint or goal needs a look after each one; small
// enough that a pause request is seen soon.
constexpr uint64_t kChunk = uint64_t{1} << 20;

History& H() {
  return gHistory;
}

bool Live() {
  return gDebug.step >= H().end;
}

bool EndsRun(const RunExit& e) {
  return e.kind == ExitKind::Halt || e.kind == ExitKind::Fault ||
         (e.kind == ExitKind::Trap && e.code == 0);
}

// The exits whose service changes the machine: the display and file services, and the clock and
// input services of an image that asks for them.
bool IsService(const RunExit& e) {
  if (e.kind != ExitKind::Trap) return false;
  const uint32_t features = ExtensionFeatures(gMachine.header);
  return e.code == 1 || e.code == 3 || (e.code == 4 && (features & kExtClock)) ||
         (e.code == 5 && (features & kExtInput));
}

std::vector<InputEvent> gInputScript;

bool gIntervalSet = false;  // DebugSetSnapshotInterval chose the interval

void StartHistory() {
  if (gDebug.history) return;
  // Each periodic snapshot compares the whole memory with the shadow copy: keep that below about
  // a tenth of the time the instructions between two snapshots take.
  if (!gIntervalSet) {
    gHistory.interval = std::max<uint64_t>(uint64_t{1} << 18, (uint64_t{gMachine.limit} + 32) / 2);
  }
  HistoryStart(gHistory, gMachine);
  gDebug.history = &gHistory;
}

// Restores the snapshot `index` as the current state.
void RestoreSnapshot(size_t index) {
  History& h = H();
  HistoryRestore(h, gMachine, index);
  gDebug.step = h.snapshots[index].step;
  gDebug.exited = false;
}

// Executes up to n (>= 1) instructions: for real in the present, serving the service calls and
// recording; by re-execution in the past, where a service call is replaced by the snapshot taken
// after it. Never crosses a snapshot in the past, nor a periodic snapshot's step in the present.
void ExecChunk(uint64_t n) {
  History& h = H();
  const bool live = Live();
  if (live) {
    const uint64_t due = h.snapshots.back().step + h.interval;
    n = std::min(n, due > gDebug.step ? due - gDebug.step : 1);
  } else {
    const size_t next = h.cursor + 1;
    const uint64_t until = next < h.snapshots.size() ? h.snapshots[next].step : h.end;
    n = std::min(n, until - gDebug.step);
  }
  uint64_t left = n;
  const RunExit e = RunEngine(gMachine, RunPolicy::Budgeted(left), gEngine);
  gDebug.step += n - left;
  // The virtual clock moves with the instructions run for real only; a replay restores them.
  if (live && ClockCountsSteps(gMachine)) AdvanceClock(n - left);
  if (EndsRun(e)) {
    gDebug.exited = true;
    gDebug.lastExit = e;
  }
  if (live) {
    if (IsService(e)) {
      ServeExit(gMachine, e);
      HistoryTake(h, gMachine, gDebug.step, SnapshotKind::Service);
    }
    h.end = gDebug.step;
    if (!gDebug.exited && gDebug.step - h.snapshots.back().step >= h.interval) {
      HistoryTake(h, gMachine, gDebug.step, SnapshotKind::Periodic);
    }
    return;
  }
  // Replaying: take up the snapshots of this step (the effect of a service call or an edit).
  while (h.cursor + 1 < h.snapshots.size() && h.snapshots[h.cursor + 1].step <= gDebug.step) {
    const bool ended = gDebug.exited;
    const RunExit last = gDebug.lastExit;
    RestoreSnapshot(h.cursor + 1);
    gDebug.exited = ended;
    gDebug.lastExit = last;
  }
}

// Makes the state that of step t (t <= the end of the history, t >= its start).
void GoTo(uint64_t t) {
  RestoreSnapshot(HistoryFind(H(), t));
  while (gDebug.step < t) ExecChunk(t - gDebug.step);
}

uint64_t OldestStep() {
  return H().snapshots.front().step;
}

uint8_t OpcodeAt(uint32_t pc) {
  const uint64_t size = uint64_t{gMachine.limit} + kBufferSlack;
  return pc + 1 < size ? gMachine.memory[pc + 1] : 0xFF;
}

void ReadWatched(const Watchpoint& w, std::vector<uint8_t>& out) {
  out.clear();
  for (uint32_t i = 0; i < w.length; ++i) {
    const uint64_t a = uint64_t{w.address} + i;
    out.push_back(a <= uint64_t{gMachine.limit} + kGuardBytes - 1 ? gMachine.memory[a] : 0);
  }
}

uint32_t FirstWord(const std::vector<uint8_t>& b) {
  uint32_t v = 0;
  for (size_t i = 0; i < std::min<size_t>(4, b.size()); ++i) v |= uint32_t{b[i]} << (8 * i);
  return v;
}

// The number of an enabled breakpoint at pc whose condition holds, else 0.
int BreakpointHere(uint32_t pc) {
  for (const Breakpoint& b : gDebug.breakpoints) {
    if (!b.enabled || b.address != pc) continue;
    const auto c = gConditions.find(b.number);
    if (c != gConditions.end()) {
      uint32_t v = 0;
      std::string error;
      if (!EvaluateCondition(c->second, v, error) || v == 0) continue;
    }
    return b.number;
  }
  return 0;
}

StopInfo Stop(StopKind kind, int number = 0) {
  StopInfo s;
  s.kind = kind;
  s.pc = gMachine.S[kSavedPC];
  s.number = number;
  s.exit = gDebug.lastExit;
  return s;
}

StopInfo NotRunning(const std::string& why) {
  StopInfo s = Stop(StopKind::NotRunning);
  s.message = why;
  return s;
}

// What a goal sees after each instruction: the PC and S0 before it.
using Goal = std::function<bool(uint32_t pcBefore, uint32_t spBefore)>;

// Runs forwards until `maxSteps` instructions ran, the goal is met, a breakpoint or watchpoint
// is hit, the program ends or a pause is requested. The first instruction never stops at a
// breakpoint, so a run resumed at one goes past it.
StopInfo Forward(uint64_t maxSteps, const Goal& goal) {
  if (!gDebug.loaded) return NotRunning("no image is loaded");
  if (gDebug.exited) {
    StopInfo s = NotRunning("the program has ended");
    s.exit = gDebug.lastExit;
    return s;
  }
  StartHistory();
  gDebug.started = true;
  for (Watchpoint& w : gDebug.watchpoints) ReadWatched(w, w.bytes);
  const bool careful = goal || !gDebug.breakpoints.empty() || !gDebug.watchpoints.empty();
  std::vector<uint8_t> now;
  uint64_t ran = 0;
  while (ran < maxSteps) {
    if (gDebug.pause.exchange(false)) return Stop(StopKind::Paused);
    const uint32_t pc = gMachine.S[kSavedPC], sp = gMachine.S[kSP];
    const uint64_t before = gDebug.step;
    ExecChunk(careful ? 1 : std::min(maxSteps - ran, kChunk));
    ran += gDebug.step - before;
    for (Watchpoint& w : gDebug.watchpoints) {
      ReadWatched(w, now);
      if (now == w.bytes) continue;
      StopInfo s = Stop(StopKind::Watchpoint, w.number);
      s.watchOld = FirstWord(w.bytes);
      s.watchNew = FirstWord(now);
      w.bytes = now;
      ++w.hits;
      return s;
    }
    if (gDebug.exited) return Stop(StopKind::Exited);
    if (goal && goal(pc, sp)) return Stop(StopKind::Step);
    if (const int number = BreakpointHere(gMachine.S[kSavedPC])) {
      auto b = std::find_if(gDebug.breakpoints.begin(), gDebug.breakpoints.end(),
                            [&](const Breakpoint& x) { return x.number == number; });
      ++b->hits;
      if (b->temporary) DebugDelete(number);
      return Stop(StopKind::Breakpoint, number);
    }
    if (gDebug.step == before) break;  // nothing ran: the history cannot go on
  }
  return Stop(StopKind::Step);
}

// Follows the call depth across instructions by the stack pointer: a call or a trap into a
// handler pushes, a return pops.
struct Depth {
  int depth = 0;
  void After(uint32_t pcBefore, uint32_t spBefore) {
    if (gMachine.S[kSP] == spBefore) return;
    const uint8_t op = OpcodeAt(pcBefore);
    if (policy::IsCall(op)) ++depth;
    if (kOpTable[op].family == Family::Return) --depth;
  }
};

// The first address of the run of line entries that holds `address`'s line, for telling a new
// start of the same line after a jump back.
struct LineKey {
  const LineEntry* entry = nullptr;
  bool Same(const LineEntry* e) const {
    return entry && e && e->line == entry->line && e->file == entry->file;
  }
};

// True when the PC starts an instruction of a line other than `from`, or starts `from`'s line
// over again.
bool AtNewLine(const LineKey& from, uint32_t startOfFrom) {
  const uint32_t pc = gMachine.S[kSavedPC];
  const LineEntry* e = LineOf(gDebug.symbols, pc);
  if (!e || e->address != pc) return false;
  return !from.Same(e) || pc == startOfFrom;
}

uint32_t StartOfLineRun(uint32_t pc) {
  const auto& lines = gDebug.symbols.lines;
  const LineEntry* e = LineOf(gDebug.symbols, pc);
  if (!e) return pc;
  size_t i = size_t(e - lines.data());
  while (i > 0 && lines[i - 1].line == e->line && lines[i - 1].file == e->file) --i;
  return lines[i].address;
}

StopInfo LineStep(bool overCalls, bool onlyForward) {
  const uint32_t start = gMachine.S[kSavedPC];
  LineKey from{LineOf(gDebug.symbols, start)};
  const uint32_t startOfFrom = from.entry ? StartOfLineRun(start) : start;
  const bool lines = !gDebug.symbols.lines.empty();
  auto depth = std::make_shared<Depth>();
  return Forward(UINT64_MAX, [=](uint32_t pc, uint32_t sp) {
    depth->After(pc, sp);
    if (overCalls && depth->depth > 0) return false;
    if (depth->depth < 0) return true;
    if (onlyForward && gMachine.S[kSavedPC] <= start && depth->depth == 0) return false;
    return !lines || AtNewLine(from, startOfFrom);
  });
}

// --- Reverse search ----------------------------------------------------------------------------

// What a reverse search looks at in each state.
struct StateInfo {
  uint32_t pc = 0;
  int breakpoint = 0;
  std::vector<uint8_t> watched;
  const LineEntry* line = nullptr;
  std::vector<int> watchNumbers;
};

void Collect(StateInfo& s, bool breakpoints) {
  s.pc = gMachine.S[kSavedPC];
  s.breakpoint = breakpoints ? BreakpointHere(s.pc) : 0;
  s.line = LineOf(gDebug.symbols, s.pc);
  s.watched.clear();
  std::vector<uint8_t> one;
  for (const Watchpoint& w : gDebug.watchpoints) {
    ReadWatched(w, one);
    s.watched.insert(s.watched.end(), one.begin(), one.end());
  }
}

// For the move from state t - 1 (`prev`, null at the start of the history) to state t (`cur`):
// the step to stop at, or -1.
using Hit = std::function<int64_t(const StateInfo* prev, const StateInfo& cur, uint64_t t)>;

// The latest step before the current one that `hit` names; scans the history backwards one
// segment (snapshot to snapshot) at a time, re-executing each. Leaves the state unspecified.
std::optional<uint64_t> ReverseSearch(const Hit& hit, bool breakpoints) {
  History& h = H();
  const uint64_t now = gDebug.step;
  if (now <= OldestStep()) return std::nullopt;
  StateInfo later;  // the first state of the segment scanned last
  Collect(later, false);
  size_t k = HistoryFind(h, now - 1);
  uint64_t b = now;
  StateInfo prev, cur;
  const auto before = [&](int64_t t) { return t >= 0 && uint64_t(t) < now ? t : -1; };
  for (;;) {
    const uint64_t a = h.snapshots[k].step;
    if (a < b) {
      RestoreSnapshot(k);
      int64_t best = -1;
      Collect(cur, breakpoints);
      const StateInfo first = cur;
      if (k == 0) best = std::max(best, before(hit(nullptr, cur, a)));
      for (uint64_t t = a + 1; t < b; ++t) {
        std::swap(prev, cur);
        ExecChunk(1);
        Collect(cur, breakpoints);
        best = std::max(best, before(hit(&prev, cur, t)));
      }
      best = std::max(best, before(hit(&cur, later, b)));
      if (best >= 0) return uint64_t(best);
      later = first;
      b = a;
    }
    if (k == 0) return std::nullopt;
    --k;
  }
}

StopInfo ReverseTo(std::optional<uint64_t> target, StopKind kind, int number) {
  if (!target) {
    GoTo(OldestStep());
    return Stop(StopKind::HistoryStart);
  }
  GoTo(*target);
  for (Watchpoint& w : gDebug.watchpoints) ReadWatched(w, w.bytes);
  return Stop(kind, number);
}

bool CanReverse(StopInfo& refusal) {
  if (!gDebug.loaded || !gDebug.history) {
    refusal = NotRunning(gDebug.loaded ? "the program has not started" : "no image is loaded");
    return false;
  }
  return true;
}

}  // namespace

// --- Session -----------------------------------------------------------------------------------

bool DebugLoad(const std::string& image, const std::string& symbolPath, std::string& error) {
  DebugUnload();
  ResetMachine();
  InitDisplay(256, 192, 0, 0);
  bool loaded = false;
  try {
    loaded = LoadImage(image);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return false;
  }
  if (!loaded) {
    error = "not an image the machine can load";
    return false;
  }
  // A symbol file named on the command line must load; a broken one beside the image only
  // costs the symbols.
  const std::span<const uint8_t> loadedImage(gMachine.memory, gMachine.limit);
  if (!symbolPath.empty() && !LoadSymbols(symbolPath, loadedImage, gDebug.symbols, error))
    return false;
  if (symbolPath.empty() && !LoadSymbols(DefaultSymbolPath(image), loadedImage, gDebug.symbols,
                                         gDebug.symbolWarning, true)) {
    gDebug.symbols = {};
  }
  gDebug.image = image;
  gDebug.loaded = true;
  StartClock(ClockKind::Virtual, kDefaultFps);
  ResetInput();
  gInput.script = gInputScript;
  return true;
}

void DebugSetInputScript(std::vector<InputEvent> events) {
  gInputScript = std::move(events);
}

void DebugUnload() {
  ResetFiles();
  gDebug.image.clear();
  gDebug.symbols = {};
  gDebug.symbolWarning.clear();
  gDebug.loaded = gDebug.started = gDebug.exited = false;
  gDebug.lastExit = {};
  gDebug.step = 0;
  gDebug.breakpoints.clear();
  gDebug.watchpoints.clear();
  gDebug.nextNumber = 1;
  gDebug.history = nullptr;
  gConditions.clear();
  const uint64_t interval = gHistory.interval, limit = gHistory.maxBytes;
  gHistory = History{};
  gHistory.interval = interval;
  gHistory.maxBytes = limit;
}

uint64_t DebugStep() {
  return gDebug.step;
}
uint64_t DebugHistoryEnd() {
  return gDebug.history ? H().end : 0;
}
bool DebugInPast() {
  return gDebug.history && !Live();
}
uint64_t DebugHistoryBytes() {
  return gDebug.history ? HistoryBytes(H()) : 0;
}
uint64_t DebugSnapshotCount() {
  return gDebug.history ? H().snapshots.size() : 0;
}
void DebugRequestPause() {
  gDebug.pause.store(true);
}

void DebugSetSnapshotInterval(uint64_t instructions) {
  gIntervalSet = true;
  gHistory.interval = std::max<uint64_t>(1, instructions);
}

void DebugSetHistoryLimit(uint64_t bytes) {
  gHistory.maxBytes = bytes;
}

void DebugUseEngine(Engine engine) {
  gEngine = engine;
}

void DebugUseReferenceEngine(bool reference) {
  gEngine = reference ? Engine::Reference : DefaultEngine();
}

// --- Execution ---------------------------------------------------------------------------------

StopInfo DebugRun() {
  if (gDebug.started) return NotRunning("the program has started already");
  return Forward(UINT64_MAX, nullptr);
}

StopInfo DebugContinue() {
  return Forward(UINT64_MAX, nullptr);
}

StopInfo DebugStepInstructions(uint64_t count) {
  if (count == 0) return Stop(StopKind::Step);
  return Forward(count, nullptr);
}

StopInfo DebugStepLine() {
  if (gDebug.symbols.lines.empty()) return DebugStepInstructions(1);
  return LineStep(false, false);
}

StopInfo DebugNext() {
  return LineStep(true, false);
}

StopInfo DebugFinish() {
  if (gDebug.loaded && !gDebug.exited && DebugBacktrace(2).size() < 2) {
    return NotRunning("there is no call to return from");
  }
  auto depth = std::make_shared<Depth>();
  return Forward(UINT64_MAX, [=](uint32_t pc, uint32_t sp) {
    depth->After(pc, sp);
    return depth->depth < 0;
  });
}

StopInfo DebugUntil(std::optional<uint32_t> address) {
  if (!address) return LineStep(true, true);
  auto depth = std::make_shared<Depth>();
  const uint32_t to = *address;
  return Forward(UINT64_MAX, [=](uint32_t pc, uint32_t sp) {
    depth->After(pc, sp);
    return depth->depth < 0 || (depth->depth == 0 && gMachine.S[kSavedPC] == to);
  });
}

StopInfo DebugReverseStepInstructions(uint64_t count) {
  StopInfo refusal;
  if (!CanReverse(refusal)) return refusal;
  const uint64_t oldest = OldestStep();
  if (count > gDebug.step - std::min(oldest, gDebug.step)) {
    return ReverseTo(std::nullopt, StopKind::Step, 0);
  }
  const uint64_t target = gDebug.step - count;
  GoTo(target);
  return Stop(StopKind::Step);
}

StopInfo DebugReverseStepLine() {
  if (gDebug.symbols.lines.empty()) return DebugReverseStepInstructions(1);
  StopInfo refusal;
  if (!CanReverse(refusal)) return refusal;
  const auto at = ReverseSearch(
      [](const StateInfo* prev, const StateInfo& cur, uint64_t t) -> int64_t {
        if (!cur.line || cur.line->address != cur.pc) return -1;
        if (prev && prev->line && prev->line->line == cur.line->line &&
            prev->line->file == cur.line->file && prev->pc < cur.pc) {
          return -1;
        }
        return int64_t(t);
      },
      false);
  return ReverseTo(at, StopKind::Step, 0);
}

StopInfo DebugReverseContinue() {
  StopInfo refusal;
  if (!CanReverse(refusal)) return refusal;
  const uint64_t now = gDebug.step;
  struct Why {
    int number = 0;
    bool watch = false;
    uint32_t before = 0, after = 0;  // the first watched word around the store
  };
  std::map<uint64_t, Why> why;  // by the step to stop at
  const auto at = ReverseSearch(
      [&](const StateInfo* prev, const StateInfo& cur, uint64_t t) -> int64_t {
        int64_t best = -1;
        if (cur.breakpoint && t < now) {
          best = int64_t(t);
          why[t] = {cur.breakpoint, false, 0, 0};
        }
        if (!prev || prev->watched == cur.watched || t == 0) return best;
        size_t offset = 0;
        for (const Watchpoint& w : gDebug.watchpoints) {
          const auto a = prev->watched.begin() + long(offset),
                     b = cur.watched.begin() + long(offset);
          if (!std::equal(a, a + long(w.length), b)) {
            if (int64_t(t - 1) > best) {
              best = int64_t(t - 1);
              why[t - 1] = {w.number, true, FirstWord({a, a + long(w.length)}),
                            FirstWord({b, b + long(w.length)})};
            }
            break;
          }
          offset += w.length;
        }
        return best;
      },
      true);
  const Why w = at ? why[*at] : Why{};
  StopInfo s = ReverseTo(at, w.watch ? StopKind::Watchpoint : StopKind::Breakpoint, w.number);
  s.watchOld = w.before;
  s.watchNew = w.after;
  return s;
}

// --- Breakpoints and watchpoints ---------------------------------------------------------------

bool ResolveLocation(const std::string& text, uint32_t& address, std::string& error) {
  const size_t colon = text.rfind(':');
  if (colon != std::string::npos && colon > 0 && colon + 1 < text.size() &&
      std::all_of(text.begin() + long(colon) + 1, text.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    const std::string file = text.substr(0, colon);
    const int line = std::atoi(text.c_str() + colon + 1);
    const auto at = AddressesOfLine(gDebug.symbols, file, line);
    if (at.empty()) {
      error = gDebug.symbols.lines.empty() ? "no line table: " + text + " names no address"
                                           : "no code at " + text;
      return false;
    }
    address = at.front();
    return true;
  }
  return DebugEvaluate(text, address, error);
}

int DebugBreakAt(uint32_t address, const std::string& condition, bool temporary,
                 std::string& error) {
  Condition parsed;
  if (!condition.empty() && !ParseCondition(condition, parsed, error)) return 0;
  Breakpoint b;
  b.number = gDebug.nextNumber++;
  b.address = address;
  b.condition = condition;
  b.temporary = temporary;
  char where[16];
  std::snprintf(where, sizeof where, "0x%08X", address);
  b.where = where;
  if (!condition.empty()) gConditions[b.number] = std::move(parsed);
  gDebug.breakpoints.push_back(b);
  return b.number;
}

int DebugBreak(const std::string& location, const std::string& condition, bool temporary,
               std::string& error) {
  uint32_t address = 0;
  if (!ResolveLocation(location, address, error)) return 0;
  const int number = DebugBreakAt(address, condition, temporary, error);
  if (number) gDebug.breakpoints.back().where = location;
  return number;
}

int DebugWatch(const std::string& location, uint32_t length, std::string& error) {
  uint32_t address = 0;
  if (!ResolveLocation(location, address, error)) return 0;
  if (length == 0 || length > 4096) {
    error = "a watched range is 1 to 4096 bytes";
    return 0;
  }
  if (!gDebug.loaded || uint64_t{address} + length > uint64_t{gMachine.limit} + 4) {
    error = "the range lies beyond machine memory";
    return 0;
  }
  Watchpoint w;
  w.number = gDebug.nextNumber++;
  w.address = address;
  w.length = length;
  w.where = location;
  ReadWatched(w, w.bytes);
  gDebug.watchpoints.push_back(w);
  return w.number;
}

bool DebugDelete(int number) {
  auto& bs = gDebug.breakpoints;
  auto& ws = gDebug.watchpoints;
  const size_t before = bs.size() + ws.size();
  bs.erase(
      std::remove_if(bs.begin(), bs.end(), [&](const Breakpoint& b) { return b.number == number; }),
      bs.end());
  ws.erase(
      std::remove_if(ws.begin(), ws.end(), [&](const Watchpoint& w) { return w.number == number; }),
      ws.end());
  gConditions.erase(number);
  return bs.size() + ws.size() != before;
}

void DebugDeleteAll() {
  gDebug.breakpoints.clear();
  gDebug.watchpoints.clear();
  gConditions.clear();
}

// --- State -------------------------------------------------------------------------------------

namespace {

bool Changeable(std::string& error) {
  if (!gDebug.loaded) {
    error = "no image is loaded";
    return false;
  }
  if (DebugInPast()) {
    error = "the state lies in the recorded past; go forward to the present to change it";
    return false;
  }
  return true;
}

// A change by the user is an effect the history must replay like a service call's.
void RecordEdit() {
  if (gDebug.history) HistoryTake(H(), gMachine, gDebug.step, SnapshotKind::Edit);
}

}  // namespace

bool DebugSetRegister(char bank, unsigned index, uint32_t value, std::string& error) {
  if (!Changeable(error)) return false;
  if (index > 15) {
    error = "no such register";
    return false;
  }
  uint32_t* regs = bank == 'r'   ? gMachine.R
                   : bank == 's' ? gMachine.S
                   : bank == 'x' ? gMachine.X
                                 : nullptr;
  if (!regs) {
    error = "no such register";
    return false;
  }
  if (bank == 's' && index == kSavedPC && value > gMachine.limit) {
    error = "the PC would lie beyond the memory limit";
    return false;
  }
  regs[index] = value;
  RecordEdit();
  return true;
}

bool DebugWriteMemory(uint32_t address, const std::vector<uint8_t>& bytes, std::string& error) {
  if (!Changeable(error)) return false;
  if (uint64_t{address} + bytes.size() > uint64_t{gMachine.limit} + 4) {
    error = "the write would reach beyond machine memory";
    return false;
  }
  std::memcpy(StoreBlock(gMachine, address, uint32_t(bytes.size())), bytes.data(), bytes.size());
  RecordEdit();
  return true;
}

bool DebugReadMemory(uint32_t address, uint32_t count, std::vector<uint8_t>& out) {
  out.clear();
  if (!gDebug.loaded) return false;
  if (uint64_t{address} + count > uint64_t{gMachine.limit} + kGuardBytes) return false;
  out.assign(gMachine.memory + address, gMachine.memory + address + count);
  return true;
}

uint32_t DebugPC() {
  return gMachine.S[kSavedPC];
}
std::string DebugLabel(uint32_t address) {
  return LabelOf(gDebug.symbols, address);
}
const LineEntry* DebugLine(uint32_t address) {
  return LineOf(gDebug.symbols, address);
}

}  // namespace zek::debug
