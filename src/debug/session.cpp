// The session: loading, the forward and backward execution engine, breakpoints and watchpoints.
#include "debug/session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <new>

#include "core/bytes.h"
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
  if (gDebug.history || !gDebug.recording) return;
  // Each periodic snapshot compares the whole memory with the shadow copy: keep that below about
  // a tenth of the time the instructions between two snapshots take (the translator runs them
  // several times faster than the fast loop).
  if (!gIntervalSet) {
    const uint64_t pace = gEngine == Engine::Translate ? 8 : 1;
    gHistory.interval =
        pace * std::max<uint64_t>(uint64_t{1} << 18, (uint64_t{gMachine.limit} + 32) / 2);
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

// The breakpoints and watchpoints as the run policy takes them: the enabled breakpoints'
// addresses, and the watched ranges set in gWatchRanges.
struct RunStops {
  std::vector<uint32_t> addresses;  // ascending
};

// Whether the run policy can take the watchpoints (else Forward steps and compares).
bool StopsFit() {
  return gDebug.watchpoints.size() <= WatchRanges::kMax;
}

void PrepareStops(RunStops& stops) {
  stops.addresses.clear();
  for (const Breakpoint& b : gDebug.breakpoints) {
    if (b.enabled) stops.addresses.push_back(b.address);
  }
  std::sort(stops.addresses.begin(), stops.addresses.end());
  stops.addresses.erase(std::unique(stops.addresses.begin(), stops.addresses.end()),
                        stops.addresses.end());
  std::vector<uint32_t> from, length;
  for (const Watchpoint& w : gDebug.watchpoints) {
    if (!w.enabled) continue;
    from.push_back(w.address);
    length.push_back(w.length);
  }
  SetWatchRanges(from.data(), length.data(), uint32_t(from.size()));
}

RunExit RunChunk(uint64_t& left, const RunStops* stops) {
  if (!stops) return RunEngine(gMachine, RunPolicy::Budgeted(left), gEngine);
  return RunEngine(gMachine, RunPolicy::WithBreakpoints(stops->addresses, &gDebug.pause, &left),
                   gEngine);
}

// Executes up to n (>= 1) instructions: for real in the present, serving the service calls and
// recording; by re-execution in the past, where a service call is replaced by the snapshot taken
// after it. Never crosses a snapshot in the past, nor a periodic snapshot's step in the present.
// With `stops`, ends early before a breakpoint, after a store into a watched range or at a pause
// request.
void ExecChunk(uint64_t n, const RunStops* stops = nullptr) {
  if (!gDebug.history) {  // recording is off
    uint64_t left = n;
    const RunExit e = RunChunk(left, stops);
    gDebug.step += n - left;
    if (EndsRun(e)) {
      gDebug.exited = true;
      gDebug.lastExit = e;
    }
    if (IsService(e)) ServeExit(gMachine, e);
    return;
  }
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
  const RunExit e = RunChunk(left, stops);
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

// Where two readings of a watched range first differ: the offset of the word (counted from the
// range's start) that holds the first changed byte, 0 when they are equal.
uint32_t ChangedWordOffset(const uint8_t* before, const uint8_t* after, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (before[i] != after[i]) return i & ~3u;
  return 0;
}

// The word at `offset` of a range reading, fewer bytes where the range ends.
uint32_t WordAt(const uint8_t* bytes, uint32_t length, uint32_t offset) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < 4 && offset + i < length; ++i)
    v |= uint32_t{bytes[offset + i]} << (8 * i);
  return v;
}

// "N", "== N", ">= N", "> N", "< N", "<= N", "% N": false with `error` for anything else.
bool ParseHitCondition(const std::string& text, char& op, uint64_t& n, std::string& error) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  static const char* const kOps[] = {"==", ">=", "<=", ">", "<", "%", "="};
  static const char kCodes[] = {'=', 'G', 'L', '>', '<', '%', '='};
  op = '=';
  for (size_t k = 0; k < std::size(kOps); ++k) {
    const size_t w = std::strlen(kOps[k]);
    if (text.compare(i, w, kOps[k]) == 0) {
      op = kCodes[k];
      i += w;
      break;
    }
  }
  while (i < text.size() && text[i] == ' ') ++i;
  size_t end = i;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  size_t rest = end;
  while (rest < text.size() && text[rest] == ' ') ++rest;
  if (end == i || end - i > 18 || rest != text.size() ||
      (op == '%' && std::stoull(text.substr(i, end - i)) == 0)) {
    error = "a hit condition is N, == N, >= N, > N, < N, <= N or % N (N > 0 for %)";
    return false;
  }
  n = std::stoull(text.substr(i, end - i));
  return true;
}

bool HitConditionHolds(const std::string& text, uint64_t count) {
  char op = '=';
  uint64_t n = 0;
  std::string error;
  if (!ParseHitCondition(text, op, n, error)) return true;
  switch (op) {
    case 'G': return count >= n;
    case 'L': return count <= n;
    case '>': return count > n;
    case '<': return count < n;
    case '%': return count % n == 0;
    default: return count == n;
  }
}

// A log message with each {EXPR} replaced by its value in decimal (or the error).
std::string Interpolate(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t close = text[i] == '{' ? text.find('}', i) : std::string::npos;
    if (close == std::string::npos) {
      out += text[i];
      continue;
    }
    uint32_t v = 0;
    std::string error;
    out += DebugEvaluate(text.substr(i + 1, close - i - 1), v, error) ? std::to_string(v)
                                                                      : "<" + error + ">";
    i = close;
  }
  return out;
}

// The number of an enabled breakpoint at pc whose condition holds, else 0. A condition that
// cannot be evaluated (an unknown symbol, a division by zero) stops too, its error in `why`.
// Going forwards (`forwards`) each arrival counts, for ignore counts and hit conditions, and a
// logpoint logs instead of stopping.
// Forwards, every breakpoint at pc sees the arrival (each counts it, each logpoint logs) and
// the first that stops is returned.
int BreakpointHere(uint32_t pc, std::string* why = nullptr, bool forwards = false) {
  int stop = 0;
  for (Breakpoint& b : gDebug.breakpoints) {
    if (!b.enabled || b.address != pc) continue;
    const auto c = gConditions.find(b.number);
    if (c != gConditions.end()) {
      uint32_t v = 0;
      std::string error;
      if (!EvaluateCondition(c->second, v, error)) {
        if (why && !stop) {
          *why = "Error in testing the condition of breakpoint " + std::to_string(b.number) + ": " +
                 error;
        }
        if (!forwards) return b.number;
        if (!stop) stop = b.number;
        continue;
      }
      if (v == 0) continue;
    }
    if (!forwards) {
      if (!b.logMessage.empty()) continue;
      return b.number;
    }
    ++b.reached;
    if (b.ignore > 0) {
      --b.ignore;
      continue;
    }
    if (!b.hitCondition.empty() && !HitConditionHolds(b.hitCondition, b.reached)) continue;
    if (!b.logMessage.empty()) {
      if (gDebug.log) gDebug.log(Interpolate(b.logMessage));
      continue;
    }
    if (!stop) stop = b.number;
  }
  return stop;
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

// Stops at breakpoint `number`, which the PC reached: counts the hit, removes a temporary one.
StopInfo BreakpointStop(int number, const std::string& why) {
  auto b = std::find_if(gDebug.breakpoints.begin(), gDebug.breakpoints.end(),
                        [&](const Breakpoint& x) { return x.number == number; });
  ++b->hits;
  if (b->temporary) DebugDelete(number);
  StopInfo s = Stop(StopKind::Breakpoint, number);
  s.message = why;
  return s;
}

// Runs forwards until `maxSteps` instructions ran, the goal is met, a breakpoint or watchpoint
// is hit, the program ends or a pause is requested. A resumed run goes past the breakpoint it
// stands at; the first start of the program stops at one on its entry point.
StopInfo Forward(uint64_t maxSteps, const Goal& goal, bool fromStart = false) {
  if (!gDebug.loaded) return NotRunning("no image is loaded");
  if (gDebug.exited) {
    StopInfo s = NotRunning("the program has ended");
    s.exit = gDebug.lastExit;
    return s;
  }
  StartHistory();
  const bool first = fromStart && !gDebug.started && gDebug.step == 0;
  gDebug.started = true;
  if (first) {
    std::string why;
    if (const int number = BreakpointHere(gMachine.S[kSavedPC], &why, true))
      return BreakpointStop(number, why);
  }
  for (Watchpoint& w : gDebug.watchpoints) ReadWatched(w, w.bytes);
  // Breakpoints and watchpoints end the runs themselves; a goal looks after every instruction.
  // Either way the checks below run at each place a stepping run could stop.
  const bool stepping = goal || !StopsFit();
  const bool stopping = !gDebug.breakpoints.empty() || !gDebug.watchpoints.empty();
  RunStops stops;
  if (!stepping && stopping) PrepareStops(stops);
  std::vector<uint8_t> now;
  uint64_t ran = 0;
  while (ran < maxSteps) {
    if (gDebug.pause.exchange(false)) return Stop(StopKind::Paused);
    const uint32_t pc = gMachine.S[kSavedPC], sp = gMachine.S[kSP];
    const uint64_t before = gDebug.step;
    if (stepping) {
      ExecChunk(1);
    } else {
      ExecChunk(std::min(maxSteps - ran, kChunk), stopping ? &stops : nullptr);
    }
    gDebug.progress.fetch_add(1, std::memory_order_relaxed);
    ran += gDebug.step - before;
    if (gDebug.step == before && !gDebug.exited && gDebug.pause.load()) continue;  // seen above
    for (Watchpoint& w : gDebug.watchpoints) {
      if (!w.enabled) continue;
      ReadWatched(w, now);
      if (now == w.bytes) continue;
      StopInfo s = Stop(StopKind::Watchpoint, w.number);
      const uint32_t at = ChangedWordOffset(w.bytes.data(), now.data(), w.length);
      s.watchOld = WordAt(w.bytes.data(), w.length, at);
      s.watchNew = WordAt(now.data(), w.length, at);
      s.watchAddress = w.address + at;
      w.bytes = now;
      ++w.hits;
      return s;
    }
    if (gDebug.exited) return Stop(StopKind::Exited);
    if (goal && goal(pc, sp)) return Stop(StopKind::Step);
    std::string why;
    if (const int number = BreakpointHere(gMachine.S[kSavedPC], &why, true))
      return BreakpointStop(number, why);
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
  uint32_t sp = 0;
  int breakpoint = 0;
  std::string why;  // the error of a breakpoint condition that failed
  std::vector<uint8_t> watched;
  const LineEntry* line = nullptr;
  std::vector<int> watchNumbers;
};

void Collect(StateInfo& s, bool breakpoints) {
  s.pc = gMachine.S[kSavedPC];
  s.sp = gMachine.S[kSP];
  s.why.clear();
  s.breakpoint = breakpoints ? BreakpointHere(s.pc, &s.why) : 0;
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
    refusal = NotRunning(!gDebug.loaded    ? "no image is loaded"
                         : !gDebug.started ? "the program has not started"
                                           : "recording is off (record starts it)");
    return false;
  }
  // A faulting instruction changed nothing: the state after it is the state before it, and going
  // back starts from there, so that the first step back moves.
  if (gDebug.exited && gDebug.lastExit.kind == ExitKind::Fault && gDebug.step > OldestStep())
    GoTo(gDebug.step - 1);
  return true;
}

// Reverse-continue one instruction at a time, for more watchpoints than the run policy takes.
StopInfo ReverseContinueStepping() {
  const uint64_t now = gDebug.step;
  struct Why {
    int number = 0;
    bool watch = false;
    uint32_t before = 0, after = 0;  // the first changed word around the store
    uint32_t address = 0;            // where that word lies
    std::string error;               // a breakpoint condition's
  };
  std::map<uint64_t, Why> why;  // by the step to stop at
  const auto at = ReverseSearch(
      [&](const StateInfo* prev, const StateInfo& cur, uint64_t t) -> int64_t {
        int64_t best = -1;
        if (cur.breakpoint && t < now) {
          best = int64_t(t);
          why[t] = {cur.breakpoint, false, 0, 0, 0, cur.why};
        }
        if (!prev || prev->watched == cur.watched || t == 0) return best;
        size_t offset = 0;
        for (const Watchpoint& w : gDebug.watchpoints) {
          const auto a = prev->watched.begin() + long(offset),
                     b = cur.watched.begin() + long(offset);
          if (w.enabled && !std::equal(a, a + long(w.length), b)) {
            if (int64_t(t - 1) > best) {
              best = int64_t(t - 1);
              const uint32_t word = ChangedWordOffset(&*a, &*b, w.length);
              why[t - 1] = {
                  w.number,         true, WordAt(&*a, w.length, word), WordAt(&*b, w.length, word),
                  w.address + word, ""};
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
  s.watchAddress = w.address;
  if (s.kind == StopKind::Breakpoint) s.message = w.error;
  return s;
}

// What reverse-continue stops for.
struct ReverseHit {
  uint64_t step = 0;
  int number = 0;
  bool watch = false;
  uint32_t before = 0, after = 0;  // the first changed word around the store
  uint32_t address = 0;            // where that word lies
  std::string why;                 // a breakpoint condition's error
};

// Re-executes the segment from snapshot k up to step b with the breakpoints and watchpoints set
// and returns the latest hit before `now` in it: a state at a breakpoint, or the state before an
// instruction or service call that changed watched bytes. Nullopt in `paused` when a pause request
// came.
std::optional<ReverseHit> ScanSegment(size_t k, uint64_t b, uint64_t now, const RunStops& stops,
                                      bool& paused) {
  RestoreSnapshot(k);
  std::optional<ReverseHit> best;
  const auto breakpoint = [&] {
    std::string why;
    if (const int n = BreakpointHere(gMachine.S[kSavedPC], &why); n && gDebug.step < now)
      best = ReverseHit{gDebug.step, n, false, 0, 0, 0, why};
  };
  if (k == 0) breakpoint();
  std::vector<std::vector<uint8_t>> seen(gDebug.watchpoints.size());
  for (size_t i = 0; i < seen.size(); ++i) ReadWatched(gDebug.watchpoints[i], seen[i]);
  std::vector<uint8_t> bytes;
  while (gDebug.step < b) {
    if (gDebug.pause.exchange(false)) {
      paused = true;
      return std::nullopt;
    }
    const uint64_t before = gDebug.step;
    ExecChunk(b - gDebug.step, &stops);
    if (gDebug.step == before) {
      if (!gDebug.exited && gDebug.pause.load()) continue;  // seen above
      break;
    }
    for (size_t i = 0; i < seen.size(); ++i) {
      const Watchpoint& w = gDebug.watchpoints[i];
      ReadWatched(w, bytes);
      if (bytes == seen[i] || !w.enabled) continue;
      const uint32_t word = ChangedWordOffset(seen[i].data(), bytes.data(), w.length);
      best = ReverseHit{gDebug.step - 1,
                        w.number,
                        true,
                        WordAt(seen[i].data(), w.length, word),
                        WordAt(bytes.data(), w.length, word),
                        w.address + word,
                        ""};
      for (size_t j = i; j < seen.size(); ++j) ReadWatched(gDebug.watchpoints[j], seen[j]);
      break;
    }
    breakpoint();
    if (gDebug.exited) break;
  }
  return best;
}

}  // namespace

// --- Session -----------------------------------------------------------------------------------

bool DebugLoad(const std::string& image, const std::string& symbolPath, std::string& error) {
  DebugUnload();
  ResetMachine();
  ForgetCode();
  InitDisplay(256, 192, 0, 0);
  LoadResult loaded;
  try {
    loaded = LoadImageFile(image, gMachine);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return false;
  }
  if (!loaded.ok()) {
    error = LoadFailureText(loaded);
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
  const uint64_t loadedEnd =
      std::min<uint64_t>(uint64_t{kHeaderBytes} + Load32(gMachine.header + 4), gMachine.limit);
  gDebug.loadedBytes.assign(gMachine.memory, gMachine.memory + loadedEnd);
  gDebug.image = image;
  gDebug.symbolArg = symbolPath;
  gDebug.loaded = true;
  StartClock(ClockKind::Virtual, kDefaultFps);
  ResetInput();
  gInput.script = gInputScript;
  return true;
}

void DebugSetInputScript(std::vector<InputEvent> events) {
  gInputScript = std::move(events);
}

bool DebugReload(std::string& error) {
  if (!gDebug.loaded) {
    error = "no image is loaded";
    return false;
  }
  const std::string image = gDebug.image, symbols = gDebug.symbolArg;
  std::vector<Breakpoint> breakpoints = gDebug.breakpoints;
  std::vector<Watchpoint> watchpoints = gDebug.watchpoints;
  const int next = gDebug.nextNumber;
  std::map<int, Condition> conditions = gConditions;
  if (!DebugLoad(image, symbols, error)) return false;
  for (Breakpoint& b : breakpoints) b.reached = 0;
  gDebug.breakpoints = std::move(breakpoints);
  gDebug.watchpoints = std::move(watchpoints);
  for (Watchpoint& w : gDebug.watchpoints) ReadWatched(w, w.bytes);
  gDebug.nextNumber = next;
  gConditions = std::move(conditions);
  return true;
}

void DebugUnload() {
  ResetFiles();
  gDebug.image.clear();
  gDebug.symbols = {};
  gDebug.symbolWarning.clear();
  gDebug.loadedBytes.clear();
  gDebug.loaded = gDebug.started = gDebug.exited = false;
  gDebug.lastExit = {};
  gDebug.step = 0;
  gDebug.breakpoints.clear();
  gDebug.watchpoints.clear();
  gDebug.nextNumber = 1;
  gDebug.history = nullptr;
  gDebug.recording = true;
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

Engine DebugEngine() {
  return gEngine;
}

void DebugUseReferenceEngine(bool reference) {
  gEngine = reference ? Engine::Reference : DefaultEngine();
}

// --- Execution ---------------------------------------------------------------------------------

StopInfo DebugRun() {
  if (gDebug.started) return NotRunning("the program has started already");
  return Forward(UINT64_MAX, nullptr, true);
}

StopInfo DebugStartAtEntry() {
  if (gDebug.started) {
    std::string error;
    if (!DebugReload(error)) return NotRunning(error);
  }
  return Forward(0, nullptr);
}

StopInfo DebugContinue() {
  return Forward(UINT64_MAX, nullptr, true);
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
  if (!StopsFit()) return ReverseContinueStepping();
  // Segment by segment from the newest: each re-executed forwards at the run's pace, the latest
  // hit in the first segment holding one is where to go.
  History& h = H();
  const uint64_t now = gDebug.step;
  if (now <= OldestStep()) return ReverseTo(std::nullopt, StopKind::Step, 0);
  RunStops stops;
  PrepareStops(stops);
  size_t k = HistoryFind(h, now - 1);
  uint64_t b = now;
  for (;;) {
    const uint64_t a = h.snapshots[k].step;
    if (a < b) {
      bool paused = false;
      const std::optional<ReverseHit> hit = ScanSegment(k, b, now, stops, paused);
      gDebug.progress.fetch_add(1, std::memory_order_relaxed);
      if (paused) {
        // Back to the end of the segment: everything after it was searched.
        GoTo(b);
        for (Watchpoint& w : gDebug.watchpoints) ReadWatched(w, w.bytes);
        return Stop(StopKind::Paused);
      }
      if (hit) {
        StopInfo s = ReverseTo(hit->step, hit->watch ? StopKind::Watchpoint : StopKind::Breakpoint,
                               hit->number);
        s.watchOld = hit->before;
        s.watchNew = hit->after;
        s.watchAddress = hit->address;
        if (s.kind == StopKind::Breakpoint) s.message = hit->why;
        return s;
      }
      b = a;
    }
    if (k == 0) return ReverseTo(std::nullopt, StopKind::Step, 0);
    --k;
  }
}

StopInfo DebugReverseFinish() {
  StopInfo refusal;
  if (!CanReverse(refusal)) return refusal;
  const std::vector<Frame> frames = DebugBacktrace(2);
  if (frames.size() < 2) return NotRunning("there is no call to return to");
  // The call pushed its return address at frames[1].stack: the step before that push.
  const uint32_t call = frames[1].call, slot = frames[1].stack;
  const auto at = ReverseSearch(
      [&](const StateInfo* prev, const StateInfo& cur, uint64_t t) -> int64_t {
        return prev && prev->pc == call && cur.sp == slot ? int64_t(t - 1) : -1;
      },
      false);
  return ReverseTo(at, StopKind::Step, 0);
}

StopInfo DebugReverseNext() {
  if (gDebug.symbols.lines.empty()) return DebugReverseStepInstructions(1);
  StopInfo refusal;
  if (!CanReverse(refusal)) return refusal;
  const size_t depth = DebugBacktrace().size();
  StopInfo s = DebugReverseStepLine();
  // Out of each call the step went into, then to the start of the line that made it.
  for (int guard = 0; s.kind == StopKind::Step && guard < 10000; ++guard) {
    if (DebugBacktrace().size() > depth) {
      s = DebugReverseFinish();
      if (s.kind != StopKind::Step || DebugPC() == StartOfLineRun(DebugPC())) continue;
      s = DebugReverseStepLine();
      continue;
    }
    break;
  }
  return s;
}

bool DebugRecording() {
  return gDebug.history != nullptr || (!gDebug.started && gDebug.recording);
}

bool DebugRecordStart(std::string& error) {
  if (DebugRecording()) {
    error = "the program is being recorded already";
    return false;
  }
  gDebug.recording = true;
  if (!gDebug.started || gDebug.exited) return true;  // the next run starts the recording
  StartHistory();
  History& h = H();
  h.snapshots.front().step = gDebug.step;
  h.end = gDebug.step;
  return true;
}

bool DebugRecordStop(std::string& error) {
  if (!DebugRecording()) {
    error = "the program is not being recorded";
    return false;
  }
  if (DebugInPast()) {
    error = "the state lies in the recorded past; go forward to the present first";
    return false;
  }
  gDebug.recording = false;
  gDebug.history = nullptr;
  const uint64_t interval = gHistory.interval, limit = gHistory.maxBytes;
  gHistory = History{};
  gHistory.interval = interval;
  gHistory.maxBytes = limit;
  return true;
}

// --- Breakpoints and watchpoints ---------------------------------------------------------------

bool ResolveLocation(const std::string& text, uint32_t& address, std::string& error) {
  const size_t colon = text.rfind(':');
  if (colon != std::string::npos && colon > 0 && colon + 1 < text.size() &&
      std::all_of(text.begin() + long(colon) + 1, text.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    const std::string file = text.substr(0, colon);
    const int line = std::atoi(text.c_str() + colon + 1);
    int actual = line;
    const auto at = FirstCodeFrom(gDebug.symbols, {file}, line, actual);
    if (!at) {
      error = gDebug.symbols.lines.empty() ? "no line table: " + text + " names no address"
                                           : "no code at or after " + text;
      return false;
    }
    address = *at;
    return true;
  }
  return DebugEvaluate(text, address, error);
}

int DebugBreakAt(uint32_t address, const std::string& condition, bool temporary,
                 std::string& error) {
  if (!gDebug.loaded) {
    error = "no image is loaded";
    return 0;
  }
  // No instruction runs beyond the memory limit: a PC there faults.
  if (address > gMachine.limit) {
    char text[96];
    std::snprintf(text, sizeof text, "no instruction can lie at 0x%08X, beyond the limit 0x%08X",
                  address, gMachine.limit);
    error = text;
    return 0;
  }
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

namespace {

Breakpoint* FindBreakpoint(int number, std::string& error) {
  for (Breakpoint& b : gDebug.breakpoints)
    if (b.number == number) return &b;
  error = "no breakpoint " + std::to_string(number);
  return nullptr;
}

}  // namespace

bool DebugSetHitCondition(int number, const std::string& text, std::string& error) {
  Breakpoint* b = FindBreakpoint(number, error);
  if (!b) return false;
  char op = 0;
  uint64_t n = 0;
  if (!text.empty() && !ParseHitCondition(text, op, n, error)) return false;
  b->hitCondition = text;
  return true;
}

bool DebugSetLogMessage(int number, const std::string& text, std::string& error) {
  Breakpoint* b = FindBreakpoint(number, error);
  if (!b) return false;
  b->logMessage = text;
  return true;
}

bool DebugSetCondition(int number, const std::string& condition, std::string& error) {
  Breakpoint* b = FindBreakpoint(number, error);
  if (!b) return false;
  Condition parsed;
  if (!condition.empty() && !ParseCondition(condition, parsed, error)) return false;
  b->condition = condition;
  if (condition.empty()) {
    gConditions.erase(number);
  } else {
    gConditions[number] = std::move(parsed);
  }
  return true;
}

bool DebugIgnore(int number, uint64_t count, std::string& error) {
  Breakpoint* b = FindBreakpoint(number, error);
  if (!b) return false;
  b->ignore = count;
  return true;
}

bool DebugEnable(int number, bool enabled, std::string& error) {
  for (Watchpoint& w : gDebug.watchpoints) {
    if (w.number != number) continue;
    w.enabled = enabled;
    return true;
  }
  Breakpoint* b = FindBreakpoint(number, error);
  if (!b) {
    error = "no breakpoint or watchpoint " + std::to_string(number);
    return false;
  }
  b->enabled = enabled;
  return true;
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

bool DebugCodeChanged(uint32_t address) {
  if (!gDebug.loaded) return false;
  const uint64_t size = uint64_t{gMachine.limit} + kBufferSlack;
  if (uint64_t{address} + 2 > size) return false;
  const unsigned length = OpLength(gMachine.memory[address + 1]);
  for (unsigned i = 0; i < length && uint64_t{address} + i < size; ++i) {
    const uint64_t a = uint64_t{address} + i;
    const uint8_t was =
        a < gDebug.loadedBytes.size() ? gDebug.loadedBytes[static_cast<size_t>(a)] : 0;
    if (gMachine.memory[a] != was) return true;
  }
  return false;
}
std::string DebugLabel(uint32_t address) {
  return LabelOf(gDebug.symbols, address);
}
const LineEntry* DebugLine(uint32_t address) {
  return LineOf(gDebug.symbols, address);
}

}  // namespace zek::debug
