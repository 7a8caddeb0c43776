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
#include "dap_target.h"
#include "dap_wire.h"
#include "debug/session.h"
#include "exec/flags.h"
#include "exec/policy.h"
#include "isa/isa.h"
#include "services/files.h"

namespace zek::dap {

namespace {

using json = nlohmann::json;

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
  const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (*end != '\0' || v > 0xFFFFFFFFull || s[0] == '-') return std::nullopt;
  return static_cast<uint32_t>(v);
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(const uint8_t* p, size_t n) {
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  for (size_t i = 0; i < n; i += 3) {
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
    const char* at = std::strchr(kBase64, c);
    if (c == '\0' || at == nullptr || pad) return std::nullopt;
    acc = acc << 6 | static_cast<uint32_t>(at - kBase64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  if (pad > 2) return std::nullopt;
  return out;
}

// What the dispatch thread is handed.
struct Item {
  enum Kind { Request, InputEnd, InputBroken, Stopped } kind;
  json message;
  Stop stop;
};

struct Inbox {
  std::mutex mu;
  std::condition_variable ready;
  std::deque<Item> items;

  void Push(Item item) {
    {
      std::lock_guard lock(mu);
      items.push_back(std::move(item));
    }
    ready.notify_one();
  }
  Item Pop() {
    std::unique_lock lock(mu);
    ready.wait(lock, [&] { return !items.empty(); });
    Item item = std::move(items.front());
    items.pop_front();
    return item;
  }
};

struct Session {
  std::FILE* out = nullptr;
  int64_t seq = 1;
  bool outputGone = false;

  bool launched = false;
  bool configured = false;
  bool stopOnEntry = false;
  bool ended = false;    // exited was reported
  bool faulted = false;  // the machine faulted: forward motions end the run
  bool running = false;
  bool resumeAfterStop = false;  // the stop was asked for to change breakpoints, not to pause
  Motion motion = Motion::Continue;

  std::map<std::string, std::vector<BreakpointSpec>> sourceBreakpoints;  // by source path
  std::vector<BreakpointSpec> instructionBreakpoints;

  std::thread runner;
  Inbox* inbox = nullptr;
};

void Send(Session& s, json message) {
  message["seq"] = s.seq++;
  if (!s.outputGone && !WriteMessage(s.out, message.dump())) s.outputGone = true;
}

void Event(Session& s, const char* name, json body = json::object()) {
  Send(s, {{"type", "event"}, {"event", name}, {"body", std::move(body)}});
}

void Respond(Session& s, const json& request, json body = json::object()) {
  Send(s, {{"type", "response"},
           {"request_seq", request.value("seq", 0)},
           {"success", true},
           {"command", request.value("command", "")},
           {"body", std::move(body)}});
}

void Fail(Session& s, const json& request, const std::string& message) {
  Send(s, {{"type", "response"},
           {"request_seq", request.value("seq", 0)},
           {"success", false},
           {"command", request.value("command", "")},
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
    if (!why[i].empty()) refused[{all[i].address, all[i].condition}] = why[i];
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
    if (auto it = refused.find({b.address, b.condition}); it != refused.end()) {
      entry["verified"] = false;
      entry["message"] = it->second;
    }
  }
}

void StartMotion(Session& s, Motion motion) {
  s.motion = motion;
  TargetClearPause();
  s.running = true;
  s.runner = std::thread([&s, motion] {
    Item item{Item::Stopped, {}, TargetResume(motion)};
    s.inbox->Push(std::move(item));
  });
}

// Ends a run that another thread is making, and waits for it.
void Halt(Session& s) {
  if (!s.running) return;
  TargetRequestPause();
  s.runner.join();
  s.running = false;
}

void ReportEnd(Session& s, uint32_t exitCode) {
  s.ended = true;
  Event(s, "exited", {{"exitCode", exitCode}});
  Event(s, "terminated");
}

void ReportStop(Session& s, const Stop& stop) {
  const char* reason = "step";
  switch (stop.reason) {
    case StopReason::Exited:
      Output(s, "program ended: " + stop.description);
      ReportEnd(s, stop.exitCode);
      return;
    case StopReason::Fault:
      s.faulted = true;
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
    return ReportEnd(s, 0);
  }
  s.faulted = false;
  StartMotion(s, motion);
}

// Requests that read or write the machine need it at rest.
bool Inspectable(Session& s, const json& request) {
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
  as::DisLine line =
      as::DecodeInstruction(TargetMachine().memory + address,
                            static_cast<size_t>(std::min<uint64_t>(readable, 6)), address);
  if (line.target) {
    const size_t at = line.text.find('@');
    if (at != std::string::npos) line.text.replace(at, 1, Symbolized(*line.target));
  }
  return line;
}

json Frame(int id, uint32_t pc) {
  json f = {{"id", id},
            {"name", Symbolized(pc)},
            {"line", 0},
            {"column", 0},
            {"instructionPointerReference", Hex(pc)}};
  if (auto pos = TargetSourceAt(pc)) {
    f["source"] = SourceJson(*pos);
    f["line"] = pos->line;
    f["column"] = pos->column;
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
        list.push_back({{"name", "slot " + std::to_string(i + 1)},
                        {"value", FileModeName(slot.openMode)},
                        {"variablesReference", 0}});
      }
      break;
    default: break;
  }
  return list;
}

// The address `count` instructions before `address`: each step back takes the shortest length
// whose instruction ends exactly there, preferring a start the line table knows.
uint32_t InstructionsBack(uint32_t address, uint32_t count) {
  const MachineState& m = TargetMachine();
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
    address = pick.value_or(address - 2);
  }
  return address;
}

// ---- requests ----

void Initialize(Session& s, const json& r) {
  Respond(s, r,
          {{"supportsConfigurationDoneRequest", true},
           {"supportsStepBack", TargetCanReverse()},
           {"supportsInstructionBreakpoints", true},
           {"supportsConditionalBreakpoints", true},
           {"supportsSetVariable", true},
           {"supportsDisassembleRequest", true},
           {"supportsReadMemoryRequest", true},
           {"supportsWriteMemoryRequest", true},
           {"supportsEvaluateForHovers", true},
           {"supportsSteppingGranularity", true},
           {"supportsTerminateRequest", false}});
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
  std::string error;
  if (!TargetLoad(program, a.value("symbols", ""), error)) return Fail(s, r, error);
  s.launched = true;
  s.stopOnEntry = a.value("stopOnEntry", false);
  Respond(s, r);
  Event(s, "initialized");
}

void SetBreakpoints(Session& s, const json& r) {
  if (!s.launched) return Fail(s, r, "launch comes before setBreakpoints");
  const json& a = r.at("arguments");
  const std::string path = a.at("source").value("path", "");
  std::vector<BreakpointSpec> specs;
  json result = json::array();
  for (const json& b : a.value("breakpoints", json::array())) {
    const int line = b.at("line").get<int>();
    int actual = line;
    json entry = {{"verified", false}, {"line", line}};
    if (auto address = TargetAddressOfLine(path, line, actual)) {
      specs.push_back({*address, b.value("condition", "")});
      entry = {{"verified", true},
               {"line", actual},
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
    const auto base = ParseAddress(ref);
    const int64_t at = static_cast<int64_t>(base.value_or(0)) + b.value("offset", int64_t{0});
    if (!base || at < 0 || ReadableFrom(static_cast<uint64_t>(at)) < 2) {
      result.push_back({{"verified", false}, {"message", "no instruction at " + ref}});
      continue;
    }
    const uint32_t address = static_cast<uint32_t>(at);
    specs.push_back({address, b.value("condition", "")});
    result.push_back({{"verified", true}, {"instructionReference", Hex(address)}});
  }
  s.instructionBreakpoints = specs;
  MarkRefused(s, specs, result);
  Respond(s, r, {{"breakpoints", result}});
}

// Breakpoints changed while the machine runs: it stops, takes them and goes on.
void BreakpointsChanged(Session& s) {
  if (s.running) {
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
    ReportStop(s, Stop{StopReason::Entry, "", 0});
  } else {
    StartMotion(s, Motion::Continue);
  }
}

void StackTrace(Session& s, const json& r) {
  if (!Inspectable(s, r)) return;
  const json a = r.value("arguments", json::object());
  const size_t start = a.value("startFrame", size_t{0});
  const size_t levels = a.value("levels", size_t{0});
  const std::vector<uint32_t> chain = CallChain();
  json frames = json::array();
  for (size_t i = start; i < chain.size() && (levels == 0 || i < start + levels); ++i)
    frames.push_back(Frame(static_cast<int>(i), chain[i]));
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
  const int64_t at = static_cast<int64_t>(*base) + a.value("offset", int64_t{0});
  const uint64_t count = a.at("count").get<uint64_t>();
  if (at < 0 || at > 0xFFFFFFFFll) return Fail(s, r, "address outside the machine");
  const uint64_t n = std::min(count, ReadableFrom(static_cast<uint64_t>(at)));
  json body = {{"address", Hex(static_cast<uint32_t>(at))}, {"unreadableBytes", count - n}};
  if (n > 0) body["data"] = Base64Encode(TargetMachine().memory + at, static_cast<size_t>(n));
  Respond(s, r, body);
}

void WriteMemory(Session& s, const json& r) {
  if (!Inspectable(s, r)) return;
  const json& a = r.at("arguments");
  const auto base = ParseAddress(a.at("memoryReference").get<std::string>());
  const auto data = Base64Decode(a.at("data").get<std::string>());
  if (!base) return Fail(s, r, "bad memory reference");
  if (!data) return Fail(s, r, "data is not base64");
  const int64_t at = static_cast<int64_t>(*base) + a.value("offset", int64_t{0});
  if (at < 0 || at > 0xFFFFFFFFll) return Fail(s, r, "address outside the machine");
  const uint64_t n = std::min<uint64_t>(data->size(), ReadableFrom(static_cast<uint64_t>(at)));
  if (n < data->size() && !a.value("allowPartial", false))
    return Fail(s, r, "the write reaches beyond the machine memory");
  if (n > 0) {
    std::string error;
    const std::vector<uint8_t> bytes(data->begin(), data->begin() + static_cast<ptrdiff_t>(n));
    if (!TargetWriteMemory(static_cast<uint32_t>(at), bytes, error)) return Fail(s, r, error);
  }
  Respond(s, r, {{"offset", a.value("offset", int64_t{0})}, {"bytesWritten", n}});
  if (n > 0)
    Event(s, "memory",
          {{"memoryReference", Hex(static_cast<uint32_t>(at))}, {"offset", 0}, {"count", n}});
}

void Disassemble(Session& s, const json& r) {
  if (!Inspectable(s, r)) return;
  const json& a = r.at("arguments");
  const auto base = ParseAddress(a.at("memoryReference").get<std::string>());
  if (!base) return Fail(s, r, "bad memory reference");
  const int64_t count = a.at("instructionCount").get<int64_t>();
  if (count < 0 || count > 100000) return Fail(s, r, "bad instruction count");
  int64_t address = static_cast<int64_t>(*base) + a.value("offset", int64_t{0});
  int64_t skip = a.value("instructionOffset", int64_t{0});
  if (skip < 0 && address > 0 && address <= 0xFFFFFFFFll) {
    const uint32_t back = static_cast<uint32_t>(std::min<int64_t>(-skip, 0xFFFFFFFF));
    const uint32_t from = InstructionsBack(static_cast<uint32_t>(address), back);
    // Steps that found no room before address 0 stay as placeholders of 2 bytes.
    const int64_t found = (address - from) / 2;
    address = from - 2 * std::max<int64_t>(0, -skip - found);
    skip = 0;
  }
  json list = json::array();
  std::optional<SourcePos> last;
  for (int64_t i = 0; i < skip + count; ++i) {
    std::optional<as::DisLine> line;
    if (address >= 0 && address <= 0xFFFFFFFFll) line = Decode(static_cast<uint32_t>(address));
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
        insn["line"] = pos->line;
        insn["column"] = pos->column;
        last = pos;
      }
      list.push_back(insn);
    }
    address += line->length ? line->length : 2;
  }
  Respond(s, r, {{"instructions", list}});
}

void Evaluate(Session& s, const json& r) {
  if (!Inspectable(s, r)) return;
  const std::string expression = r.at("arguments").at("expression").get<std::string>();
  std::string error;
  const auto value = TargetEvaluate(expression, error);
  if (!value) return Fail(s, r, error);
  Respond(s, r,
          {{"result", HexDec(*value)},
           {"type", "word"},
           {"variablesReference", 0},
           {"memoryReference", Hex(*value)}});
}

// A register in scope R, S or X takes the value of an expression.
void SetVariable(Session& s, const json& r) {
  if (!Inspectable(s, r)) return;
  const json& a = r.at("arguments");
  const int ref = a.at("variablesReference").get<int>();
  const std::string name = a.at("name").get<std::string>();
  const char bank = ref == kRefR ? 'r' : ref == kRefS ? 's' : ref == kRefX ? 'x' : 0;
  const std::string digits = name.size() > 1 ? name.substr(1) : "";
  if (!bank || name[0] != std::toupper(bank) || digits.empty() || digits.size() > 2 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return Fail(s, r, "only the registers can be set");
  std::string error;
  const auto value = TargetEvaluate(a.at("value").get<std::string>(), error);
  if (!value) return Fail(s, r, error);
  if (!TargetSetRegister(bank, static_cast<unsigned>(std::stoi(digits)), *value, error))
    return Fail(s, r, error);
  Respond(s, r, {{"value", HexDec(*value)}, {"type", "word"}, {"variablesReference", 0}});
}

Motion StepMotion(const json& r, Motion line, Motion instruction) {
  const json a = r.value("arguments", json::object());
  return a.value("granularity", "statement") == "instruction" ? instruction : line;
}

void Pause(Session& s, const json& r) {
  Respond(s, r);
  if (s.running) {
    s.resumeAfterStop = false;
    TargetRequestPause();
  } else if (s.launched && s.configured && !s.ended) {
    ReportStop(s, Stop{StopReason::Pause, "", 0});
  }
}

// Dispatches one request. False when the session ends.
bool Handle(Session& s, const json& r) {
  const std::string command = r.value("command", "");
  if (r.value("type", "") != "request" || command.empty()) {
    Fail(s, r, "not a request");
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
        Respond(s, r, {{"variables", Variables(r.at("arguments").at("variablesReference"))}});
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
    } else if (command == "disconnect") {
      Halt(s);
      Respond(s, r);
      return false;
    } else {
      Fail(s, r, "unsupported request \"" + command + "\"");
    }
  } catch (const json::exception& e) {
    Fail(s, r, std::string("bad arguments: ") + e.what());
  }
  return true;
}

void ReadRequests(std::FILE* in, Inbox& inbox) {
  for (;;) {
    std::string body, error;
    const ReadStatus status = ReadMessage(in, body, error);
    if (status == ReadStatus::End) return inbox.Push({Item::InputEnd, {}, {}});
    if (status == ReadStatus::Error) {
      std::fprintf(stderr, "zekdbg: %s\n", error.c_str());
      return inbox.Push({Item::InputBroken, {}, {}});
    }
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
  std::thread(ReadRequests, in, std::ref(inbox)).detach();
  int status = 0;
  for (bool more = true; more && !s.outputGone;) {
    Item item = inbox.Pop();
    switch (item.kind) {
      case Item::Request: more = Handle(s, item.message); break;
      case Item::Stopped:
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
      case Item::InputBroken: status = 1; [[fallthrough]];
      case Item::InputEnd: more = false; break;
    }
  }
  Halt(s);
  CloseFilesAtShutdown();
  return s.outputGone ? 1 : status;
}

}  // namespace zek::dap
