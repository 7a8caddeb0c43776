// The Debug Adapter Protocol front of zekdbg. One thread reads requests, the machine moves on a
// worker thread of its own, and the dispatch thread, the only one that writes, takes both from one
// inbox: so a pause request is answered while the machine runs, and every response and event goes
// out in the order the session saw them.
#include "dap.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "asm/disassembler.h"
#include "commands.h"
#include "dap_target.h"
#include "dap_wire.h"
#include "debug/evaluate.h"
#include "debug/session.h"
#include "exec/flags.h"
#include "exec/policy.h"
#include "isa/isa.h"
#include "services/files.h"
#include "window.h"

namespace zek::dap {

namespace {

using json = nlohmann::json;

// The machine is shown to the client as a single thread; the threads response and the stopped
// events have to use the same id.
constexpr int kThreadId = 1;
constexpr int kMaxFrames = 64;  // call chain depth reported

// Variable containers: the scopes, and the flags under S1.
enum Ref : int { kRefR = 1, kRefS, kRefX, kRefFiles, kRefFlags };

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

std::string HexDec(uint32_t v) {
  return Hex(v) + " (" + std::to_string(v) + ")";
}

// An address from a memory or instruction reference: a number in C syntax.
std::optional<uint32_t> ParseAddress(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  // Base 0 reads "0x10" as 16 and "010" as 8. strtoull would accept a minus sign and wrap the
  // value, hence the test for '-' below. The value is held in 64 bits so that 0x100000000 is
  // refused instead of being cut to 0; a number too long even for that saturates and is refused
  // too.
  const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (*end != '\0' || v > 0xFFFFFFFFull || s[0] == '-') return std::nullopt;
  return static_cast<uint32_t>(v);
}

// Offsets beyond this lie outside the machine whatever the base: addresses are 32 bits.
constexpr int64_t kMaxOffset = int64_t{1} << 40;

// base + offset, where an extreme offset cannot overflow: nullopt when it leaves [0, 2^32).
std::optional<uint32_t> Offset(uint32_t base, int64_t offset) {
  if (offset < -kMaxOffset || offset > kMaxOffset) return std::nullopt;
  const int64_t at = static_cast<int64_t>(base) + offset;
  if (at < 0 || at > 0xFFFFFFFFll) return std::nullopt;
  return static_cast<uint32_t>(at);
}

// An integer argument, clamped to +-kMaxOffset (the protocol's numbers may be any size).
int64_t Bounded(const json& a, const char* name) {
  const auto it = a.find(name);
  if (it == a.end() || it->is_null()) return 0;
  if (it->is_number_unsigned())
    return static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), kMaxOffset));
  if (it->is_number_integer()) return std::clamp(it->get<int64_t>(), -kMaxOffset, kMaxOffset);
  if (it->is_number_float()) {
    const double d = it->get<double>();
    if (d != d) return 0;
    return static_cast<int64_t>(std::clamp(d, -double(kMaxOffset), double(kMaxOffset)));
  }
  return it->get<int64_t>();  // the type error the request is answered with
}

// A required integer argument clamped to [low, high]: a number of any size or a fraction cannot
// overflow a conversion; anything else is the type error the request is answered with.
int64_t Integer(const json& a, const char* name, int64_t low, int64_t high) {
  const json& v = a.at(name);
  if (!v.is_number()) return v.get<int64_t>();
  return std::clamp(Bounded(a, name), low, high);
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(const uint8_t* p, size_t n) {
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  for (size_t i = 0; i < n; i += 3) {
    // Three bytes form 24 bits, cut into four 6-bit digits; missing bytes count as 0 and their
    // digits become '='. The single byte 0xFF gives v = 0xFF0000, digits 63 and 48, and so "/w==".
    const uint32_t v = static_cast<uint32_t>(p[i]) << 16 |
                       (i + 1 < n ? static_cast<uint32_t>(p[i + 1]) << 8 : 0) |
                       (i + 2 < n ? p[i + 2] : 0u);
    out.push_back(kBase64[v >> 18 & 63]);
    out.push_back(kBase64[v >> 12 & 63]);
    out.push_back(i + 1 < n ? kBase64[v >> 6 & 63] : '=');
    out.push_back(i + 2 < n ? kBase64[v & 63] : '=');
  }
  return out;
}

// Collects 6 bits per character and emits a byte whenever 8 are there. For "/w==": 63 leaves 6
// bits, then 63 << 6 | 48 = 4080 makes 12, and 4080 >> 4 = 255 is the byte; the 4 bits left over
// are dropped. Missing padding is accepted, but not a character after '=' or more than two '='.
std::optional<std::vector<uint8_t>> Base64Decode(const std::string& s) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (char c : s) {
    if (c == '=') {
      ++pad;
      continue;
    }
    // strchr also finds the terminating zero of the table, so a zero character in the input needs
    // its own test or it would count as digit 64.
    const char* at = std::strchr(kBase64, c);
    if (c == '\0' || at == nullptr || pad) return std::nullopt;
    acc = acc << 6 | static_cast<uint32_t>(at - kBase64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Bits already emitted stay in `acc` above the new ones; the cast to 8 bits cuts them off.
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  if (pad > 2) return std::nullopt;
  return out;
}

// What the dispatch thread is handed.
struct Item {
  enum Kind { Request, InputEnd, InputBroken, Stopped, Log } kind;
  json message;
  Stop stop;
  uint64_t motion = 0;  // Stopped: the motion that ended
};

struct Inbox {
  std::mutex mu;
  std::condition_variable ready;
  std::deque<Item> items;

  // Called from the reader and from the worker. The lock is released before the notify so that the
  // woken thread does not wait for it again; notify_one is enough because a single thread pops.
  void Push(Item item) {
    {
      std::lock_guard lock(mu);
      items.push_back(std::move(item));
    }
    ready.notify_one();
  }
  Item Pop() {
    std::unique_lock lock(mu);
    // The predicate covers an item pushed before the wait began, as well as a wakeup without
    // cause. Pop blocks until there is something to return.
    ready.wait(lock, [&] { return !items.empty(); });
    Item item = std::move(items.front());
    items.pop_front();
    return item;
  }
};

struct Session {
  std::FILE* out = nullptr;
  int64_t seq = 1;
  // Set by the first failed write; Send then writes nothing more, and Serve leaves its loop with
  // status 1.
  bool outputGone = false;

  bool launched = false;
  bool configured = false;
  bool stopOnEntry = false;
  int lineBase = 1, columnBase = 1;  // the client's first line and column: 1, or 0
  uint32_t faultStatus = 1;          // the exit code of a run that ended in a fault
  std::string program, symbols;      // as launched, for restart
  std::string faultText;             // the fault's report while stopped at one
  bool ended = false;                // exited was reported
  bool faulted = false;              // the machine faulted: forward motions end the run
  // True from StartMotion until the dispatch thread has joined the worker, not merely until the
  // machine halts. A request handled while the stop still waits in the inbox is thus refused as
  // running.
  bool running = false;
  bool resumeAfterStop = false;  // the stop was asked for to change breakpoints, not to pause
  // The motion last started, kept so that one interrupted for a breakpoint change can be started
  // again.
  Motion motion = Motion::Continue;

  // A setBreakpoints request carries the full set for one source, so its list replaces the one
  // stored under that path and leaves other sources alone.
  std::map<std::string, std::vector<BreakpointSpec>> sourceBreakpoints;  // by source path
  std::vector<BreakpointSpec> instructionBreakpoints;

  std::thread runner;
  uint64_t motions = 0;  // motions started; a stop of an earlier one was taken by Halt
  Inbox* inbox = nullptr;
};

// Text that is no UTF-8 (a file name, a label) goes out with U+FFFD in place of its bad bytes.
void Send(Session& s, json message) {
  message["seq"] = s.seq++;
  const std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
  if (!s.outputGone && !WriteMessage(s.out, text)) s.outputGone = true;
}

// A request's seq and command as the client sent them; 0 and "" where they are missing or of
// another type.
int64_t SeqOf(const json& request) {
  const auto it = request.find("seq");
  return it != request.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

std::string CommandOf(const json& request) {
  const auto it = request.find("command");
  return it != request.end() && it->is_string() ? it->get<std::string>() : "";
}

void Event(Session& s, const char* name, json body = json::object()) {
  Send(s, {{"type", "event"}, {"event", name}, {"body", std::move(body)}});
}

void Respond(Session& s, const json& request, json body = json::object()) {
  Send(s, {{"type", "response"},
           {"request_seq", SeqOf(request)},
           {"success", true},
           {"command", CommandOf(request)},
           {"body", std::move(body)}});
}

void Fail(Session& s, const json& request, const std::string& message) {
  Send(s, {{"type", "response"},
           {"request_seq", SeqOf(request)},
           {"success", false},
           {"command", CommandOf(request)},
           {"message", message},
           {"body", {{"error", {{"id", 1}, {"format", message}, {"showUser", false}}}}}});
}

void Output(Session& s, const std::string& text, const char* category = "console") {
  Event(s, "output", {{"category", category}, {"output", text + "\n"}});
}

// Hands every breakpoint to the debugger; the refused ones (a bad condition) with the reason.
std::map<std::pair<uint32_t, std::string>, std::string> ApplyBreakpoints(Session& s) {
  std::vector<BreakpointSpec> all = s.instructionBreakpoints;
  for (const auto& [path, specs] : s.sourceBreakpoints)
    all.insert(all.end(), specs.begin(), specs.end());
  const std::vector<std::string> why = TargetSetBreakpoints(all);
  std::map<std::pair<uint32_t, std::string>, std::string> refused;
  for (size_t i = 0; i < all.size() && i < why.size(); ++i)
    if (!why[i].empty())
      refused[{all[i].address, all[i].condition + '\n' + all[i].hitCondition}] = why[i];
  return refused;
}

// Breakpoints taken while the machine ran: the refused ones can only be told on the console.
void ApplyAndTell(Session& s) {
  for (const auto& [breakpoint, why] : ApplyBreakpoints(s))
    Output(s, "breakpoint at " + Hex(breakpoint.first) + " refused: " + why, "stderr");
}

// Set at once when the machine is at rest (so a refusal is in the response); else once it stopped.
void MarkRefused(Session& s, const std::vector<BreakpointSpec>& specs, json& result) {
  if (s.running) return;
  const auto refused = ApplyBreakpoints(s);
  size_t k = 0;
  for (json& entry : result) {
    if (!entry.value("verified", false)) continue;
    const BreakpointSpec& b = specs[k++];
    if (auto it = refused.find({b.address, b.condition + '\n' + b.hitCondition});
        it != refused.end()) {
      entry["verified"] = false;
      entry["message"] = it->second;
    }
  }
}

void StartMotion(Session& s, Motion motion) {
  s.motion = motion;
  TargetClearPause();
  s.running = true;
  const uint64_t number = ++s.motions;
  s.runner = std::thread([&s, motion, number] {
    Item item{Item::Stopped, {}, TargetResume(motion), number};
    s.inbox->Push(std::move(item));
  });
}

// Ends a run that another thread is making, and waits for it.
void Halt(Session& s) {
  // For the end of the session: the worker's Stopped item stays unread in the inbox. Both callers,
  // disconnect and the end of Serve, pop nothing more after this.
  if (!s.running) return;
  TargetRequestPause();
  s.runner.join();
  s.running = false;
}

void ReportEnd(Session& s, uint32_t exitCode) {
  // From here on Move refuses further motions, while requests that inspect memory and registers
  // still work.
  s.ended = true;
  Event(s, "exited", {{"exitCode", exitCode}});
  Event(s, "terminated");
}

void ReportStop(Session& s, const Stop& stop) {
  dbg::ShowFrame();
  const char* reason = "step";
  switch (stop.reason) {
    case StopReason::Exited:
      Output(s, "program ended: " + stop.description);
      ReportEnd(s, stop.exitCode);
      return;
    case StopReason::Fault:
      s.faulted = true;
      s.faultText = stop.description;
      Output(s, stop.description, "stderr");
      Event(s, "stopped",
            {{"reason", "exception"},
             {"description", "fault"},
             {"text", stop.description},
             {"threadId", kThreadId},
             {"allThreadsStopped", true}});
      return;
    case StopReason::Entry: reason = "entry"; break;
    case StopReason::Step: reason = "step"; break;
    case StopReason::Breakpoint: reason = "breakpoint"; break;
    case StopReason::Pause: reason = "pause"; break;
  }
  if (!stop.description.empty()) Output(s, stop.description);
  Event(s, "stopped", {{"reason", reason}, {"threadId", kThreadId}, {"allThreadsStopped", true}});
}

bool IsBackward(Motion m) {
  return m == Motion::BackInstruction || m == Motion::BackLine || m == Motion::ReverseContinue;
}

// Starts a motion for a request that makes one, after its response.
void Move(Session& s, const json& request, Motion motion, json body = json::object()) {
  if (!s.launched || !s.configured) return Fail(s, request, "no program is running");
  if (s.running) return Fail(s, request, "the program is running");
  if (s.ended) return Fail(s, request, "the program has ended");
  if (IsBackward(motion) && !TargetCanReverse())
    return Fail(s, request, "reverse execution is not available");
  Respond(s, request, std::move(body));
  if (s.faulted && !IsBackward(motion)) {
    Output(s, "program ended: fault");
    return ReportEnd(s, s.faultStatus);
  }
  s.faulted = false;
  StartMotion(s, motion);
}

// Requests that read or write the machine need it at rest.
bool Inspectable(Session& s, const json& request) {
  // On false the failure response has been sent already, and the caller must return without
  // answering again.
  if (!s.launched) {
    Fail(s, request, "no program is loaded");
    return false;
  }
  if (s.running) {
    Fail(s, request, "the program is running");
    return false;
  }
  return true;
}

// Bytes from `address` that the machine can read: up to the last word that starts at the limit.
uint64_t ReadableFrom(uint64_t address) {
  // Widened to 64 bits first, so a limit near the top of the address space does not wrap. With a
  // limit of 0xFFFC the end is 0x10000: address 0xFFFE has 2 readable bytes and 0x10000 has none.
  const uint64_t end = static_cast<uint64_t>(TargetMachine().limit) + 4;
  return address < end ? end - address : 0;
}

std::string Symbolized(uint32_t address) {
  const std::string sym = TargetSymbolize(address);
  return sym.empty() ? Hex(address) : sym;
}

json SourceJson(const SourcePos& pos) {
  return {{"name", std::filesystem::path(pos.path).filename().string()}, {"path", pos.path}};
}

// The instruction at `address` as zekdis prints it, its branch target named.
std::optional<as::DisLine> Decode(uint32_t address) {
  const uint64_t readable = ReadableFrom(address);
  if (readable == 0) return std::nullopt;
  // The decoder gets at most 6 bytes, fewer at the end of memory, so it does not read beyond it.
  as::DisLine line =
      as::DecodeInstruction(TargetMachine().memory + address,
                            static_cast<size_t>(std::min<uint64_t>(readable, 6)), address);
  if (line.target) {
    // The decoder's text holds '@' where the branch target belongs; the first one gives way to the
    // symbol, or to the plain address when there is none.
    const size_t at = line.text.find('@');
    if (at != std::string::npos) line.text.replace(at, 1, Symbolized(*line.target));
  }
  return line;
}

// Lines and columns as the client counts them (the line table counts from 1).
int ClientLine(const Session& s, int line) {
  return line - 1 + s.lineBase;
}
int ClientColumn(const Session& s, int column) {
  return column > 0 ? column - 1 + s.columnBase : 0;
}

json Frame(const Session& s, int id, uint32_t pc) {
  json f = {{"id", id},
            {"name", Symbolized(pc)},
            {"line", 0},
            {"column", 0},
            {"instructionPointerReference", Hex(pc)}};
  if (auto pos = TargetSourceAt(pc)) {
    f["source"] = SourceJson(*pos);
    f["line"] = ClientLine(s, pos->line);
    f["column"] = ClientColumn(s, pos->column);
  }
  return f;
}

// The current instruction, then the call site of each return address the debugger found on the
// stack, the most recent first.
std::vector<uint32_t> CallChain() {
  std::vector<uint32_t> chain;
  for (const debug::Frame& f : debug::DebugBacktrace(kMaxFrames)) chain.push_back(f.call);
  return chain;
}

const char* FileModeName(uint32_t mode) {
  switch (mode) {
    case kSlotFree: return "free";
    case kSlotCreated: return "created";
    case kSlotReadOnly: return "read-only";
    case kSlotReadWrite: return "read-write";
    case kSlotAppend: return "append";
  }
  return "?";
}

std::string FlagNames(uint8_t flags) {
  static constexpr std::pair<uint8_t, const char*> kNames[] = {
      {kSF, "SF"}, {kZF, "ZF"}, {kAF, "AF"}, {kOF, "OF"}, {kPF, "PF"}, {kCF, "CF"}};
  std::string out;
  for (const auto& [bit, name] : kNames)
    if (flags & bit) out += out.empty() ? name : std::string(" ") + name;
  return out.empty() ? "-" : out;
}

// The value is also given as a memory reference, so a client can show the memory the register
// points at. A `children` other than 0 is the container that opens below this variable.
json Variable(const std::string& name, uint32_t value, int children = 0) {
  return {{"name", name},
          {"value", HexDec(value)},
          {"type", "word"},
          {"variablesReference", children},
          {"memoryReference", Hex(value)}};
}

json Variables(int ref) {
  const MachineState& m = TargetMachine();
  json list = json::array();
  switch (ref) {
    case kRefR:
      for (int i = 0; i < 16; ++i) list.push_back(Variable("R" + std::to_string(i), m.R[i]));
      break;
    case kRefS:
      for (int i = 0; i < 16; ++i) {
        json v = Variable("S" + std::to_string(i), m.S[i], i == kFlags ? kRefFlags : 0);
        if (i == kFlags) {
          // The flags register holds two sets: bits 8 to 15 are the current flags, bits 0 to 7 the
          // previous ones. Both are named in the value, and the same entry opens into the single
          // flags of kRefFlags.
          v["value"] = Hex(m.S[i]) + " [" + FlagNames(static_cast<uint8_t>(m.S[i] >> 8)) +
                       " | previous " + FlagNames(static_cast<uint8_t>(m.S[i])) + "]";
        }
        list.push_back(v);
      }
      break;
    case kRefX:
      for (int i = 0; i < 16; ++i) list.push_back(Variable("X" + std::to_string(i), m.X[i]));
      break;
    case kRefFlags: {
      static constexpr std::pair<uint8_t, const char*> kBits[] = {
          {kCF, "CF"}, {kPF, "PF"}, {kAF, "AF"}, {kOF, "OF"}, {kZF, "ZF"}, {kSF, "SF"}};
      // The first round lists the current flags from the upper byte, the second the previous ones
      // from the lower byte.
      for (int prev = 0; prev < 2; ++prev) {
        const uint8_t byte = static_cast<uint8_t>(prev ? m.S[kFlags] : m.S[kFlags] >> 8);
        for (const auto& [bit, name] : kBits) {
          list.push_back({{"name", std::string(prev ? "previous " : "") + name},
                          {"value", (byte & bit) ? "1" : "0"},
                          {"variablesReference", 0}});
        }
      }
      break;
    }
    case kRefFiles:
      for (int i = 0; i < kFileSlots; ++i) {
        const FileSlot& slot = gFiles.slot[i];
        // Slots are numbered from 1 for the user, so slot[0] appears as "slot 1".
        list.push_back({{"name", "slot " + std::to_string(i + 1)},
                        {"value", FileModeName(slot.openMode)},
                        {"variablesReference", 0}});
      }
      break;
    // An unknown container gives an empty list, not an error.
    default: break;
  }
  return list;
}

// The address `count` instructions before `address`: each step back takes the shortest length
// whose instruction ends exactly there, preferring a start the line table knows.
uint32_t InstructionsBack(uint32_t address, uint32_t count) {
  const MachineState& m = TargetMachine();
  // Instruction lengths vary, so the way back is a guess from the bytes. From 0x100 the starts
  // 0xFE, 0xFC and 0xFA are tried; the first with a matching length is kept, but a later match
  // with a line table entry replaces it. The loop ends early when it runs out of room near address
  // 0, and Disassemble makes up for the steps left.
  for (uint32_t i = 0; i < count && address >= 2; ++i) {
    std::optional<uint32_t> pick;
    for (uint32_t len = 2; len <= 6 && len <= address; len += 2) {
      const uint32_t at = address - len;
      if (ReadableFrom(at) < 2 || OpLength(m.memory[at + 1]) != len) continue;
      if (!pick) pick = at;
      if (TargetSourceAt(at)) {
        pick = at;
        break;
      }
    }
    // When nothing fits, as in data, the step is 2 bytes, the smallest length, so the walk still
    // moves on.
    address = pick.value_or(address - 2);
  }
  return address;
}

// ---- requests ----

void Initialize(Session& s, const json& r) {
  const json a = r.value("arguments", json::object());
  s.lineBase = a.value("linesStartAt1", true) ? 1 : 0;
  s.columnBase = a.value("columnsStartAt1", true) ? 1 : 0;
  Respond(s, r,
          {{"supportsConfigurationDoneRequest", true},
           {"supportsHitConditionalBreakpoints", true},
           {"supportsLogPoints", true},
           {"supportsExceptionInfoRequest", true},
           {"supportsCompletionsRequest", true},
           {"supportsRestartRequest", true},
           {"supportsStepBack", TargetCanReverse()},
           {"supportsInstructionBreakpoints", true},
           {"supportsConditionalBreakpoints", true},
           {"supportsSetVariable", true},
           {"supportsDisassembleRequest", true},
           {"supportsReadMemoryRequest", true},
           {"supportsWriteMemoryRequest", true},
           {"supportsEvaluateForHovers", true},
           {"supportsSteppingGranularity", true},
           {"supportsTerminateRequest", true}});
}

void Launch(Session& s, const json& r) {
  if (s.launched) return Fail(s, r, "a program is already loaded");
  const json& a = r.at("arguments");
  const std::string program = a.value("program", "");
  if (program.empty()) return Fail(s, r, "launch needs \"program\", the image to debug");
  const std::string cwd = a.value("cwd", "");
  if (!cwd.empty()) {
    std::error_code ec;
    std::filesystem::current_path(cwd, ec);
    if (ec) return Fail(s, r, "cannot change to " + cwd + ": " + ec.message());
  }
  if (a.contains("faultStatus")) {
    const json& f = a["faultStatus"];
    if (!f.is_number_integer() || f.get<int64_t>() < 0 || f.get<int64_t>() > 255)
      return Fail(s, r, "\"faultStatus\" is the exit code of a fault, 0 to 255");
    s.faultStatus = f.get<uint32_t>();
  }
  std::string error;
  const std::string symbols = a.value("symbols", "");
  if (!TargetLoad(program, symbols, error)) return Fail(s, r, error);
  // "window": true shows the frame as --window does, repainted at every stop.
  if (a.value("window", false) && !dbg::RequestWindow(error))
    return Fail(s, r, "cannot open the window: " + error);
  s.launched = true;
  s.program = program;
  s.symbols = symbols;
  s.stopOnEntry = a.value("stopOnEntry", false);
  Respond(s, r);
  if (const std::string why = TargetSymbolWarning(); !why.empty())
    Output(s, "no symbols: " + why, "stderr");
  Event(s, "initialized");
}

void SetBreakpoints(Session& s, const json& r) {
  if (!s.launched) return Fail(s, r, "launch comes before setBreakpoints");
  const json& a = r.at("arguments");
  const std::string path = a.at("source").value("path", "");
  std::vector<BreakpointSpec> specs;
  json result = json::array();
  for (const json& b : a.value("breakpoints", json::array())) {
    const int asked = static_cast<int>(Integer(b, "line", INT32_MIN, INT32_MAX));
    const int line = asked < INT32_MAX - 1 ? asked + 1 - s.lineBase : asked;
    int actual = line;
    json entry = {{"verified", false}, {"line", asked}};
    if (auto address = TargetAddressOfLine(path, line, actual)) {
      specs.push_back({*address, b.value("condition", ""), b.value("hitCondition", ""),
                       b.value("logMessage", "")});
      entry = {{"verified", true},
               {"line", ClientLine(s, actual)},
               {"instructionReference", Hex(*address)},
               {"source", {{"path", path}}}};
    } else {
      entry["message"] = "no code at or after this line";
    }
    result.push_back(entry);
  }
  s.sourceBreakpoints[path] = specs;
  MarkRefused(s, specs, result);
  Respond(s, r, {{"breakpoints", result}});
}

void SetInstructionBreakpoints(Session& s, const json& r) {
  if (!s.launched) return Fail(s, r, "launch comes before setInstructionBreakpoints");
  std::vector<BreakpointSpec> specs;
  json result = json::array();
  for (const json& b : r.at("arguments").value("breakpoints", json::array())) {
    const std::string ref = b.at("instructionReference").get<std::string>();
    // A number, or a label or other expression as the console takes it.
    std::optional<uint32_t> base = ParseAddress(ref);
    std::string error;
    if (!base) base = TargetEvaluate(ref, error);
    const auto at = base ? Offset(*base, Bounded(b, "offset")) : std::nullopt;
    if (!at || ReadableFrom(*at) < 2) {
      result.push_back(
          {{"verified", false}, {"message", error.empty() ? "no instruction at " + ref : error}});
      continue;
    }
    const uint32_t address = *at;
    specs.push_back({address, b.value("condition", ""), b.value("hitCondition", ""),
                     b.value("logMessage", "")});
    result.push_back({{"verified", true}, {"instructionReference", Hex(address)}});
  }
  s.instructionBreakpoints = specs;
  MarkRefused(s, specs, result);
  Respond(s, r, {{"breakpoints", result}});
}

// Breakpoints changed while the machine runs: it stops, takes them and goes on.
void BreakpointsChanged(Session& s) {
  if (s.running) {
    // Serve recognises the resulting stop by this flag, applies the breakpoints and starts the
    // motion again without telling the client.
    s.resumeAfterStop = true;
    TargetRequestPause();
  }
}

void ConfigurationDone(Session& s, const json& r) {
  if (!s.launched) return Fail(s, r, "launch comes before configurationDone");
  if (s.configured) return Fail(s, r, "configuration is already done");
  s.configured = true;
  Respond(s, r);
  if (s.stopOnEntry) {
    // Nothing has run yet: the machine already rests at its entry, so the stop is reported without
    // a worker.
    ReportStop(s, Stop{StopReason::Entry, "", 0});
  } else {
    StartMotion(s, Motion::Continue);
  }
}

void StackTrace(Session& s, const json& r) {
  if (!Inspectable(s, r)) return;
  const json a = r.value("arguments", json::object());
  const size_t start =
      a.contains("startFrame") ? size_t(Integer(a, "startFrame", 0, kMaxFrames)) : 0;
  const size_t levels = a.contains("levels") ? size_t(Integer(a, "levels", 0, kMaxFrames)) : 0;
  const std::vector<uint32_t> chain = CallChain();
  json frames = json::array();
  for (size_t i = start; i < chain.size() && (levels == 0 || i < start + levels); ++i)
    frames.push_back(Frame(s, static_cast<int>(i), chain[i]));
  Respond(s, r, {{"stackFrames", frames}, {"totalFrames", chain.size()}});
}

void Scopes(Session& s, const json& r) {
  if (!Inspectable(s, r)) return;
  auto scope = [](const char* name, int ref, int count) {
    return json{{"name", name},
                {"variablesReference", ref},
                {"namedVariables", count},
                {"expensive", false},
                {"presentationHint", "registers"}};
  };
  Respond(s, r,
          {{"scopes",
            {scope("R", kRefR, 16), scope("S", kRefS, 16), scope("X", kRefX, 16),
             scope("Files", kRefFiles, kFileSlots)}}});
}

void ReadMemory(Session& s, const json& r) {
  if (!Inspectable(s, r)) return;
  const json& a = r.at("arguments");
  const auto base = ParseAddress(a.at("memoryReference").get<std::string>());
  if (!base) return Fail(s, r, "bad memory reference");
  const auto at = Offset(*base, Bounded(a, "offset"));
  const int64_t asked = Integer(a, "count", -1, kMaxOffset);
  if (asked < 0) return Fail(s, r, "bad count");
  const uint64_t count = static_cast<uint64_t>(asked);
  if (!at) return Fail(s, r, "address outside the machine");
  const uint64_t n = std::min(count, ReadableFrom(*at));
  json body = {{"address", Hex(*at)}, {"unreadableBytes", count - n}};
  if (n > 0) body["data"] = Base64Encode(TargetMachine().memory + *at, static_cast<size_t>(n));
  Respond(s, r, body);
}

void WriteMemory(Session& s, const json& r) {
  if (!Inspectable(s, r)) return;
  const json& a = r.at("arguments");
  const auto base = ParseAddress(a.at("memoryReference").get<std::string>());
  const auto data = Base64Decode(a.at("data").get<std::string>());
  if (!base) return Fail(s, r, "bad memory reference");
  if (!data) return Fail(s, r, "data is not base64");
  if (data->empty()) return Fail(s, r, "data holds no bytes to write");
  const int64_t offset = Bounded(a, "offset");
  const auto at = Offset(*base, offset);
  if (!at) return Fail(s, r, "address outside the machine");
  const uint64_t n = std::min<uint64_t>(data->size(), ReadableFrom(*at));
  if (n < data->size() && !a.value("allowPartial", false))
    return Fail(s, r, "the write reaches beyond the machine memory");
  if (n > 0) {
    std::string error;
    const std::vector<uint8_t> bytes(data->begin(), data->begin() + static_cast<ptrdiff_t>(n));
    if (!TargetWriteMemory(*at, bytes, error)) return Fail(s, r, error);
  }
  Respond(s, r, {{"offset", offset}, {"bytesWritten", n}});
  if (n > 0) Event(s, "memory", {{"memoryReference", Hex(*at)}, {"offset", 0}, {"count", n}});
}

void Disassemble(Session& s, const json& r) {
  if (!Inspectable(s, r)) return;
  const json& a = r.at("arguments");
  const auto base = ParseAddress(a.at("memoryReference").get<std::string>());
  if (!base) return Fail(s, r, "bad memory reference");
  const int64_t count = Integer(a, "instructionCount", -1, kMaxOffset);
  if (count < 0 || count > 100000) return Fail(s, r, "bad instruction count");
  // Both offsets are bounded, so no sum below overflows; instructions beyond the machine's
  // memory are placeholders of 2 bytes, counted, not walked.
  int64_t address = static_cast<int64_t>(*base) + Bounded(a, "offset");
  int64_t skip = Bounded(a, "instructionOffset");
  if (skip < 0 && address > 0 && address <= 0xFFFFFFFFll) {
    const uint32_t back = static_cast<uint32_t>(std::min<int64_t>(-skip, 0xFFFFFFFF));
    const uint32_t from = InstructionsBack(static_cast<uint32_t>(address), back);
    // Steps that found no room before address 0 stay as placeholders of 2 bytes.
    const int64_t found = (address - from) / 2;
    address = from - 2 * std::max<int64_t>(0, -skip - found);
    skip = 0;
  } else if (skip < 0) {
    address += 2 * skip;  // nothing decodes there: placeholders of 2 bytes
    skip = 0;
  }
  json list = json::array();
  std::optional<SourcePos> last;
  for (int64_t i = 0; i < skip + count; ++i) {
    std::optional<as::DisLine> line;
    if (address >= 0 && address <= 0xFFFFFFFFll) line = Decode(static_cast<uint32_t>(address));
    if (!line && i < skip) {
      // Nothing decodes from here on (beyond memory) or below 0: skip the rest at once.
      const bool below = address < 0;
      const int64_t room = below ? -address / 2 : skip - i;
      const int64_t n = std::max<int64_t>(1, std::min(room, skip - i));
      address += 2 * n;
      i += n - 1;
      continue;
    }
    if (!line) {
      if (i >= skip)
        list.push_back({{"address", Hex(static_cast<uint32_t>(address))},
                        {"instruction", ""},
                        {"presentationHint", "invalid"}});
      address += 2;
      continue;
    }
    if (i >= skip) {
      std::string bytes;
      for (uint32_t k = 0; k < line->length; ++k) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", TargetMachine().memory[line->address + k]);
        bytes += (k ? " " : "") + std::string(b);
      }
      json insn = {{"address", Hex(line->address)},
                   {"instructionBytes", bytes},
                   {"instruction", line->text}};
      const std::string sym = TargetSymbolize(line->address);
      if (!sym.empty() && sym.find('+') == std::string::npos) insn["symbol"] = sym;
      if (auto pos = TargetSourceAt(line->address)) {
        if (!last || last->path != pos->path) insn["location"] = SourceJson(*pos);
        insn["line"] = ClientLine(s, pos->line);
        insn["column"] = ClientColumn(s, pos->column);
        last = pos;
      }
      list.push_back(insn);
    }
    address += line->length ? line->length : 2;
  }
  Respond(s, r, {{"instructions", list}});
}

// The console's prefix for a debugger command ("-exec info registers"); the rest is an expression.
constexpr char kCommandPrefix[] = "-exec ";
void Console(Session& s, const json& r, const std::string& line);

void Evaluate(Session& s, const json& r) {
  if (!Inspectable(s, r)) return;
  const std::string expression = r.at("arguments").at("expression").get<std::string>();
  if (expression.rfind(kCommandPrefix, 0) == 0)
    return Console(s, r, expression.substr(std::strlen(kCommandPrefix)));
  std::string error;
  const auto value = TargetEvaluate(expression, error);
  if (!value) return Fail(s, r, error);
  Respond(s, r,
          {{"result", HexDec(*value)},
           {"type", "word"},
           {"variablesReference", 0},
           {"memoryReference", Hex(*value)}});
}

// A register takes the value of an expression: its name as the variables view shows it or as
// evaluate takes it (r3, R3, pc, sp), in scope R, S or X.
void SetVariable(Session& s, const json& r) {
  if (!Inspectable(s, r)) return;
  const json& a = r.at("arguments");
  const int ref = static_cast<int>(Integer(a, "variablesReference", 0, 1000));
  const std::string name = a.at("name").get<std::string>();
  if (ref == kRefFiles) return Fail(s, r, "a file slot is the program's; it cannot be set");
  if (ref == kRefFlags) return Fail(s, r, "the flags are bits of S1: set S1");
  if (ref != kRefR && ref != kRefS && ref != kRefX)
    return Fail(s, r, "no such variables container");
  char bank = 0;
  unsigned index = 0;
  if (!debug::RegisterName(name, bank, index))
    return Fail(s, r, "'" + name + "' is no register (R0..R15, S0..S15, X0..X15, pc, sp)");
  std::string error;
  const auto value = TargetEvaluate(a.at("value").get<std::string>(), error);
  if (!value) return Fail(s, r, error);
  if (!TargetSetRegister(bank, index, *value, error)) return Fail(s, r, error);
  Respond(s, r, {{"value", HexDec(*value)}, {"type", "word"}, {"variablesReference", 0}});
}

Motion StepMotion(const json& r, Motion line, Motion instruction) {
  const json a = r.value("arguments", json::object());
  // A client that sends no granularity steps by line; "instruction" alone selects the single step.
  return a.value("granularity", "statement") == "instruction" ? instruction : line;
}

void ExceptionInfo(Session& s, const json& r) {
  if (!Inspectable(s, r)) return;
  if (!s.faulted) return Fail(s, r, "the program is not stopped at a fault");
  Respond(s, r,
          {{"exceptionId", "fault"},
           {"description", s.faultText},
           {"breakMode", "always"},
           {"details", {{"message", s.faultText}, {"typeName", "fault"}}}});
}

// The word before `column` (1-based or 0-based as the client counts) in `text`, and what can end
// it: symbol and register names, or command words after the command prefix.
void Completions(Session& s, const json& r) {
  if (!s.launched) return Fail(s, r, "no program is loaded");
  const json& a = r.at("arguments");
  const std::string text = a.at("text").get<std::string>();
  const int64_t column = Bounded(a, "column") - s.columnBase;
  const size_t end = static_cast<size_t>(std::clamp<int64_t>(column, 0, int64_t(text.size())));
  size_t start = end;
  const auto wordChar = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
  };
  while (start > 0 && wordChar(text[start - 1])) --start;
  const std::string word = text.substr(start, end - start);
  std::vector<std::string> names;
  const bool command = text.rfind(kCommandPrefix, 0) == 0;
  if (command && start == std::strlen(kCommandPrefix)) {
    names = dbg::CommandWords();
  } else {
    for (const debug::DebugSymbol& d : debug::gDebug.symbols.symbols) names.push_back(d.name);
    for (const char bank : {'r', 's', 'x'})
      for (int i = 0; i < 16; ++i) names.push_back(bank + std::to_string(i));
    names.push_back("pc");
    names.push_back("sp");
  }
  json targets = json::array();
  for (const std::string& n : names) {
    if (n.compare(0, word.size(), word) != 0 || targets.size() >= 200) continue;
    targets.push_back({{"label", n},
                       {"start", static_cast<int64_t>(start) + s.columnBase},
                       {"length", word.size()}});
  }
  Respond(s, r, {{"targets", targets}});
}

// The console: a debugger command after the prefix, else an expression.
void Console(Session& s, const json& r, const std::string& line) {
  if (dbg::MovesTheMachine(line))
    return Fail(s, r, "the console does not move the machine: use the debugger's controls");
  std::string out;
  dbg::CaptureOutput(&out);
  const dbg::Outcome o = dbg::RunCommand(line);
  dbg::CaptureOutput(nullptr);
  if (o == dbg::Outcome::Failed) {
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return Fail(s, r, out.empty() ? "the command failed" : out);
  }
  Respond(s, r, {{"result", out}, {"variablesReference", 0}});
}

// Loads the program afresh (its files in vmdat stay as the last run left them) and starts it as
// configurationDone does, with the breakpoints the client set.
void Restart(Session& s, const json& r) {
  if (!s.launched) return Fail(s, r, "no program is loaded");
  if (s.running) {
    s.resumeAfterStop = false;
    Halt(s);
  }
  std::string error;
  if (!TargetLoad(s.program, s.symbols, error)) return Fail(s, r, error);
  s.ended = s.faulted = false;
  s.faultText.clear();
  Respond(s, r);
  if (!s.configured) return;
  ApplyBreakpoints(s);
  if (s.stopOnEntry) {
    ReportStop(s, Stop{StopReason::Entry, "", 0});
  } else {
    StartMotion(s, Motion::Continue);
  }
}

// Ends the program, not the session: the client disconnects after the terminated event.
void Terminate(Session& s, const json& r) {
  if (s.running) {
    s.resumeAfterStop = false;
    Halt(s);
  }
  Respond(s, r);
  if (!s.ended) {
    s.ended = true;
    Event(s, "terminated");
  }
}

void Pause(Session& s, const json& r) {
  Respond(s, r);
  if (s.running) {
    s.resumeAfterStop = false;
    TargetRequestPause();
  } else if (s.launched && s.configured && !s.ended) {
    // A machine at rest makes no stop of its own, so the event is sent here; otherwise a client
    // that asked for a pause would wait for it in vain.
    ReportStop(s, Stop{StopReason::Pause, "", 0});
  }
}

// Dispatches one request. False when the session ends.
bool Handle(Session& s, const json& r) {
  const std::string command = CommandOf(r);
  const auto type = r.find("type");
  if (type == r.end() || *type != "request" || command.empty() || !r.contains("seq") ||
      !r["seq"].is_number_integer()) {
    Fail(s, r,
         "not a request: \"type\" must be \"request\", \"command\" a string, \"seq\" a number");
    return true;
  }
  try {
    if (command == "initialize") {
      Initialize(s, r);
    } else if (command == "launch") {
      Launch(s, r);
    } else if (command == "setBreakpoints") {
      SetBreakpoints(s, r);
      BreakpointsChanged(s);
    } else if (command == "setInstructionBreakpoints") {
      SetInstructionBreakpoints(s, r);
      BreakpointsChanged(s);
    } else if (command == "setExceptionBreakpoints") {
      Respond(s, r, {{"breakpoints", json::array()}});
    } else if (command == "configurationDone") {
      ConfigurationDone(s, r);
    } else if (command == "threads") {
      Respond(s, r, {{"threads", {{{"id", kThreadId}, {"name", "machine"}}}}});
    } else if (command == "stackTrace") {
      StackTrace(s, r);
    } else if (command == "scopes") {
      Scopes(s, r);
    } else if (command == "variables") {
      if (Inspectable(s, r))
        Respond(s, r,
                {{"variables", Variables(static_cast<int>(
                                   Integer(r.at("arguments"), "variablesReference", 0, 1000)))}});
    } else if (command == "setVariable") {
      SetVariable(s, r);
    } else if (command == "readMemory") {
      ReadMemory(s, r);
    } else if (command == "writeMemory") {
      WriteMemory(s, r);
    } else if (command == "disassemble") {
      Disassemble(s, r);
    } else if (command == "evaluate") {
      Evaluate(s, r);
    } else if (command == "continue") {
      Move(s, r, Motion::Continue, {{"allThreadsContinued", true}});
    } else if (command == "next") {
      Move(s, r, StepMotion(r, Motion::Over, Motion::Instruction));
    } else if (command == "stepIn") {
      Move(s, r, StepMotion(r, Motion::Line, Motion::Instruction));
    } else if (command == "stepOut") {
      Move(s, r, Motion::Out);
    } else if (command == "stepBack") {
      Move(s, r, StepMotion(r, Motion::BackLine, Motion::BackInstruction));
    } else if (command == "reverseContinue") {
      Move(s, r, Motion::ReverseContinue);
    } else if (command == "pause") {
      Pause(s, r);
    } else if (command == "exceptionInfo") {
      ExceptionInfo(s, r);
    } else if (command == "completions") {
      Completions(s, r);
    } else if (command == "restart") {
      Restart(s, r);
    } else if (command == "terminate") {
      Terminate(s, r);
    } else if (command == "disconnect") {
      Halt(s);
      Respond(s, r);
      return false;
    } else {
      Fail(s, r, "unsupported request \"" + command + "\"");
    }
  } catch (const json::exception& e) {
    Fail(s, r, std::string("bad arguments: ") + e.what());
  } catch (const std::exception& e) {
    Fail(s, r, std::string("cannot do that: ") + e.what());
  }
  return true;
}

void ReadRequests(std::FILE* in, Inbox& inbox) {
  // Runs on its own detached thread and hands everything over through the inbox. It does not touch
  // the session, so it needs no lock beyond the one inside Push.
  for (;;) {
    std::string body, error;
    const ReadStatus status = ReadMessage(in, body, error);
    if (status == ReadStatus::End) return inbox.Push({Item::InputEnd, {}, {}});
    if (status == ReadStatus::Error) {
      std::fprintf(stderr, "zekdbg: %s\n", error.c_str());
      return inbox.Push({Item::InputBroken, {}, {}});
    }
    // The last argument turns exceptions off: bad JSON comes back as a discarded value. An
    // exception leaving this thread would end the process, as Handle's catch is on the dispatch
    // thread.
    json message = json::parse(body, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
      std::fprintf(stderr, "zekdbg: a message that is no JSON object was ignored\n");
      continue;
    }
    inbox.Push({Item::Request, std::move(message), {}});
  }
}

}  // namespace

int Serve(std::FILE* in, std::FILE* out) {
  // The reader may block in a read when the session ends, and the process ends without joining
  // it: the inbox it pushes to is never destroyed.
  static Inbox& inbox = *new Inbox;
  Session s;
  s.out = out;
  s.inbox = &inbox;
  // Logpoints log on the machine's thread; their text goes out in order with everything else.
  debug::gDebug.log = [](const std::string& text) { inbox.Push({Item::Log, text, {}}); };
  std::thread(ReadRequests, in, std::ref(inbox)).detach();
  int status = 0;
  for (bool more = true; more && !s.outputGone;) {
    Item item = inbox.Pop();
    switch (item.kind) {
      case Item::Request: more = Handle(s, item.message); break;
      case Item::Stopped:
        if (!s.running || item.motion != s.motions) break;  // Halt ended and joined it
        s.runner.join();
        s.running = false;
        if (s.resumeAfterStop && item.stop.reason == StopReason::Pause) {
          s.resumeAfterStop = false;
          ApplyAndTell(s);
          StartMotion(s, s.motion);
          break;
        }
        if (s.resumeAfterStop) ApplyAndTell(s);
        s.resumeAfterStop = false;
        ReportStop(s, item.stop);
        break;
      case Item::Log: Output(s, item.message.get<std::string>()); break;
      case Item::InputBroken: status = 1; [[fallthrough]];
      case Item::InputEnd: more = false; break;
    }
  }
  Halt(s);
  CloseFilesAtShutdown();
  return s.outputGone ? 1 : status;
}

}  // namespace zek::dap
