#include "commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "debug/session.h"
#include "services/display.h"
#include "services/screenshot.h"

namespace zek::dbg {

using namespace zek::debug;

const char kCommandHelp[] =
    "Running:   run (r), continue (c), stepi (si) [N], step (s) [N], next (n) [N], finish,\n"
    "           until (u) [LOCATION]\n"
    "Reverse:   reverse-stepi (rsi) [N], reverse-step (rs), reverse-continue (rc)\n"
    "Stopping:  break (b) LOCATION [if COND], tbreak LOCATION [if COND], watch LOCATION [LEN],\n"
    "           delete (d) [NUM...]\n"
    "State:     print (p) EXPR, set var TARGET = EXPR, x/Nw ADDR, x/Nb ADDR,\n"
    "           disassemble [LOCATION], list (l) [LOCATION], backtrace (bt)\n"
    "Info:      info registers (i r), info breakpoints (i b), info files, info display,\n"
    "           info record\n"
    "Output:    dump frame FILE.png\n"
    "Other:     help, quit (q)\n"
    "A LOCATION is an address expression, a label or FILE:LINE; an EXPR uses the assembler's\n"
    "expression syntax over symbols and registers (r0..r15, s0..s15, x0..x15, pc, sp).\n";

namespace {

std::string* gSink = nullptr;  // CaptureOutput's

Outcome Fail(const std::string& what) {
  if (gSink) {
    *gSink += "zekdbg: " + what + "\n";
  } else {
    std::fprintf(stderr, "zekdbg: %s\n", what.c_str());
  }
  return Outcome::Failed;
}

void Print(const std::string& text) {
  if (gSink) {
    *gSink += text;
  } else {
    std::fputs(text.c_str(), stdout);
  }
}

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// A repeat count: empty means 1.
bool Count(const std::string& arg, uint64_t& n, std::string& error) {
  if (arg.empty()) return n = 1, true;
  uint32_t v = 0;
  if (!DebugEvaluate(arg, v, error)) return false;
  n = v;
  return true;
}

Outcome Show(const StopInfo& s) {
  Print(FormatStop(s));
  return s.kind == StopKind::NotRunning ? Outcome::Failed : Outcome::Done;
}

using Stepper = StopInfo (*)();

// Runs `step` n times, stopping early unless each run ended as asked.
Outcome Repeat(const std::string& arg, Stepper step) {
  uint64_t n = 0;
  std::string error;
  if (!Count(arg, n, error)) return Fail(error);
  StopInfo s;
  for (uint64_t i = 0; i < n; ++i) {
    s = step();
    if (s.kind != StopKind::Step) break;
  }
  return Show(s);
}

// "LOCATION [if COND]"
void SplitCondition(const std::string& arg, std::string& location, std::string& condition) {
  location = arg;
  condition.clear();
  for (size_t i = 0; i + 3 < arg.size() + 1; ++i) {
    if (std::isspace(static_cast<unsigned char>(arg[i])) && arg.compare(i + 1, 2, "if") == 0 &&
        (i + 3 == arg.size() || std::isspace(static_cast<unsigned char>(arg[i + 3])))) {
      location = Trim(arg.substr(0, i));
      condition = Trim(arg.substr(i + 3));
      return;
    }
  }
}

Outcome Break(const std::string& arg, bool temporary) {
  std::string location, condition, error;
  SplitCondition(arg, location, condition);
  if (location.empty()) return Fail("break: a location is needed");
  const int n = DebugBreak(location, condition, temporary, error);
  if (!n) return Fail(error);
  const Breakpoint& b = gDebug.breakpoints.back();
  char line[128];
  std::snprintf(line, sizeof line, "%s %d at 0x%08X",
                temporary ? "Temporary breakpoint" : "Breakpoint", n, b.address);
  std::string text = line;
  const std::string label = DebugLabel(b.address);
  if (!label.empty()) text += " <" + label + ">";
  if (const LineEntry* e = DebugLine(b.address))
    text += " " + e->file + ":" + std::to_string(e->line);
  Print(text + "\n");
  return Outcome::Done;
}

Outcome Watch(const std::string& arg) {
  std::string location = Trim(arg), error;
  uint32_t length = 4;
  const size_t space = location.find_last_of(" \t");
  if (space != std::string::npos) {
    uint32_t v = 0;
    if (!DebugEvaluate(location.substr(space + 1), v, error)) return Fail(error);
    length = v;
    location = Trim(location.substr(0, space));
  }
  if (location.empty()) return Fail("watch: a location is needed");
  const int n = DebugWatch(location, length, error);
  if (!n) return Fail(error);
  char line[96];
  std::snprintf(line, sizeof line, "Watchpoint %d: 0x%08X, %u bytes\n", n,
                gDebug.watchpoints.back().address, length);
  Print(line);
  return Outcome::Done;
}

Outcome Delete(const std::string& arg) {
  if (arg.empty()) {
    DebugDeleteAll();
    return Outcome::Done;
  }
  size_t pos = 0;
  Outcome result = Outcome::Done;
  while (pos < arg.size()) {
    const size_t end = arg.find_first_of(" \t", pos);
    const std::string word =
        arg.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? arg.size() : end + 1;
    if (word.empty()) continue;
    char* stop = nullptr;
    const long n = std::strtol(word.c_str(), &stop, 10);
    if (*stop || !DebugDelete(int(n))) result = Fail("delete: no breakpoint or watchpoint " + word);
  }
  return result;
}

// x/Nw ADDR, x/Nb ADDR, x ADDR
Outcome Examine(const std::string& word, const std::string& arg) {
  unsigned count = 1, unit = 4;
  if (word.size() > 1) {
    if (word[1] != '/') return Fail("unknown command '" + word + "'");
    size_t i = 2;
    if (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) {
      count = unsigned(std::strtoul(word.c_str() + i, nullptr, 10));
      while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) ++i;
    }
    if (i < word.size()) {
      if (word[i] == 'b')
        unit = 1;
      else if (word[i] != 'w' || i + 1 != word.size())
        return Fail("x: the format is /Nw or /Nb");
      ++i;
    }
    if (i != word.size()) return Fail("x: the format is /Nw or /Nb");
  }
  if (count == 0 || count > 65536) return Fail("x: count must be 1 to 65536");
  uint32_t address = 0;
  std::string error;
  if (arg.empty()) return Fail("x: an address is needed");
  if (!DebugEvaluate(arg, address, error)) return Fail(error);
  const std::string text = FormatExamine(address, count, unit, error);
  if (!error.empty()) return Fail(error);
  Print(text);
  return Outcome::Done;
}

Outcome Info(const std::string& arg) {
  const std::string what = Trim(arg);
  auto is = [&](const char* full, size_t shortest) {
    return what.size() >= shortest && std::string(full).compare(0, what.size(), what) == 0;
  };
  if (!gDebug.loaded) return Fail("no image is loaded");
  if (is("registers", 1))
    Print(FormatRegisters());
  else if (is("breakpoints", 1) || is("watchpoints", 1))
    Print(FormatBreakpoints());
  else if (is("files", 1))
    Print(FormatFiles());
  else if (is("display", 1))
    Print(FormatDisplay());
  else if (is("record", 3)) {
    char line[160];
    std::snprintf(line, sizeof line, "step %llu of %llu recorded, %llu snapshots, %llu bytes\n",
                  static_cast<unsigned long long>(DebugStep()),
                  static_cast<unsigned long long>(DebugHistoryEnd()),
                  static_cast<unsigned long long>(DebugSnapshotCount()),
                  static_cast<unsigned long long>(DebugHistoryBytes()));
    Print(line);
  } else {
    return Fail("info: registers, breakpoints, files, display or record");
  }
  return Outcome::Done;
}

namespace fs = std::filesystem;

// The files the session reads: the image, its symbol file and the sources its line table names
// (as given, and beside the symbol file, as list finds them).
std::vector<fs::path> SessionFiles() {
  std::vector<fs::path> out = {gDebug.image, DefaultSymbolPath(gDebug.image)};
  if (!gDebug.symbols.path.empty()) out.push_back(gDebug.symbols.path);
  std::set<std::string> sources;
  for (const LineEntry& e : gDebug.symbols.lines) sources.insert(e.file);
  for (const std::string& f : sources) {
    out.push_back(f);
    if (!gDebug.symbols.path.empty())
      out.push_back(fs::path(gDebug.symbols.path).parent_path() / f);
  }
  return out;
}

// Opens `path` for writing only when no file of that name exists.
std::FILE* CreateNew(const std::string& path) {
#ifdef _WIN32
  const int fd =
      _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  return fd < 0 ? nullptr : _fdopen(fd, "wb");
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  return fd < 0 ? nullptr : ::fdopen(fd, "wb");
#endif
}

// Writes `bytes` to `path` through a new file beside it, renamed over it once complete: a failed
// write leaves `path` as it was and removes only the file it made.
std::string WriteReplacing(const std::string& path, const std::vector<uint8_t>& bytes) {
  static unsigned counter = 0;
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::string temp;
  std::FILE* out = nullptr;
  for (int attempt = 0; attempt < 100 && !out; ++attempt) {
    temp = path + ".tmp-" + std::to_string(stamp % 1000000) + "-" + std::to_string(++counter);
    out = CreateNew(temp);
    if (!out && errno != EEXIST) return std::strerror(errno);
  }
  if (!out) return "no name left for a temporary file";
  const bool written =
      std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && std::fflush(out) == 0;
  const int error = errno;
  if (std::fclose(out) != 0 || !written) {
    std::remove(temp.c_str());
    return std::strerror(written ? errno : error);
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    std::remove(temp.c_str());
    return ec.message();
  }
  return "";
}

Outcome Dump(const std::string& arg) {
  const std::string rest = Trim(arg);
  if (rest.compare(0, 5, "frame") != 0 || rest.size() < 7 ||
      !std::isspace(static_cast<unsigned char>(rest[5]))) {
    return Fail("dump: dump frame FILE.png");
  }
  const std::string path = Trim(rest.substr(6));
  if (!gDebug.loaded) return Fail("no image is loaded");
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (fs::exists(status)) {
    if (!fs::is_regular_file(status))
      return Fail("dump frame: " + path + " is not a regular file; nothing written");
    for (const fs::path& f : SessionFiles()) {
      if (fs::equivalent(path, f, ec) && !ec)
        return Fail("dump frame: " + path +
                    " is the image, its symbol file or one of its sources; nothing written");
    }
  }
  std::vector<uint8_t> png;
  const std::string why = FramePng(gMachine, gDisplay, png);
  if (!why.empty()) return Fail("dump frame: " + why);
  if (const std::string failed = WriteReplacing(path, png); !failed.empty())
    return Fail("cannot write " + path + ": " + failed);
  Print("Frame " + std::to_string(gDisplay.frameWidth.load()) + " x " +
        std::to_string(gDisplay.frameHeight.load()) + " written to " + path + "\n");
  return Outcome::Done;
}

Outcome Location(const std::string& arg, std::optional<uint32_t>& at) {
  at.reset();
  if (arg.empty()) return Outcome::Done;
  uint32_t a = 0;
  std::string error;
  if (!ResolveLocation(arg, a, error)) return Fail(error);
  at = a;
  return Outcome::Done;
}

bool Word(const std::string& w, const char* full, size_t shortest) {
  return w.size() >= shortest && w.size() <= std::strlen(full) &&
         std::string(full).compare(0, w.size(), w) == 0;
}

}  // namespace

void CaptureOutput(std::string* sink) {
  gSink = sink;
}

namespace {

// Every command word with its abbreviations; the motions (and quit) first.
const char* const kMotionWords[] = {"run",      "r",
                                    "continue", "c",
                                    "stepi",    "si",
                                    "step",     "s",
                                    "next",     "n",
                                    "finish",   "until",
                                    "u",        "reverse-stepi",
                                    "rsi",      "reverse-step",
                                    "rs",       "reverse-continue",
                                    "rc",       "quit",
                                    "q",        "exit"};
const char* const kOtherWords[] = {
    "break",       "b",    "tbreak", "delete",    "d",  "watch", "print", "p", "set",  "x",
    "disassemble", "list", "l",      "backtrace", "bt", "where", "info",  "i", "dump", "help"};

}  // namespace

bool MovesTheMachine(const std::string& line) {
  const std::string t = Trim(line);
  const std::string word = t.substr(0, t.find_first_of(" \t"));
  if (word.empty()) return false;
  for (const char* w : kMotionWords) {
    const std::string full = w;
    // The full word or any abbreviation of it that RunCommand would take.
    if (word == full || (full.size() > 3 && full.compare(0, word.size(), word) == 0 &&
                         word.size() >= 3 && full.find('-') == std::string::npos))
      return true;
  }
  return false;
}

std::vector<std::string> CommandWords() {
  std::vector<std::string> out;
  for (const char* w : kMotionWords) out.push_back(w);
  for (const char* w : kOtherWords) out.push_back(w);
  return out;
}

Outcome RunCommand(const std::string& raw) {
  const std::string line = Trim(raw);
  if (line.empty() || line[0] == '#') return Outcome::Done;
  const size_t space = line.find_first_of(" \t");
  const std::string word = line.substr(0, space);
  const std::string arg = space == std::string::npos ? "" : Trim(line.substr(space));
  std::string error;

  if (word == "q" || Word(word, "quit", 4) || word == "exit") return Outcome::Quit;
  if (Word(word, "help", 1)) return Print(kCommandHelp), Outcome::Done;
  if (word == "r" || Word(word, "run", 3)) return Show(DebugRun());
  if (word == "c" || Word(word, "continue", 4)) return Repeat(arg, DebugContinue);
  if (word == "si" || Word(word, "stepi", 5)) {
    uint64_t n = 0;
    if (!Count(arg, n, error)) return Fail(error);
    return Show(DebugStepInstructions(n));
  }
  if (word == "s" || Word(word, "step", 4)) return Repeat(arg, DebugStepLine);
  if (word == "n" || Word(word, "next", 4)) return Repeat(arg, DebugNext);
  if (Word(word, "finish", 3)) return Show(DebugFinish());
  if (word == "u" || Word(word, "until", 5)) {
    std::optional<uint32_t> at;
    if (Location(arg, at) != Outcome::Done) return Outcome::Failed;
    return Show(DebugUntil(at));
  }
  if (word == "rsi" || word == "reverse-stepi") {
    uint64_t n = 0;
    if (!Count(arg, n, error)) return Fail(error);
    return Show(DebugReverseStepInstructions(n));
  }
  if (word == "rs" || word == "reverse-step") return Repeat(arg, DebugReverseStepLine);
  if (word == "rc" || word == "reverse-continue") return Show(DebugReverseContinue());
  if (word == "b" || word == "br" || Word(word, "break", 3)) return Break(arg, false);
  if (Word(word, "tbreak", 2)) return Break(arg, true);
  if (word == "d" || Word(word, "delete", 3)) return Delete(arg);
  if (Word(word, "watch", 3)) return Watch(arg);
  if (word == "p" || Word(word, "print", 5)) {
    uint32_t v = 0;
    if (arg.empty()) return Fail("print: an expression is needed");
    if (!DebugEvaluate(arg, v, error)) return Fail(error);
    char text[64];
    std::snprintf(text, sizeof text, "= 0x%08X (%u)\n", v, v);
    return Print(text), Outcome::Done;
  }
  if (Word(word, "set", 3)) {
    std::string target = arg;
    if (target.compare(0, 4, "var ") == 0 || target.compare(0, 9, "variable ") == 0) {
      target = Trim(target.substr(target.find(' ')));
    }
    if (!DebugAssign(target, error)) return Fail(error);
    return Outcome::Done;
  }
  if (word == "x" || word.compare(0, 2, "x/") == 0) return Examine(word, arg);
  if (Word(word, "disassemble", 5)) {
    std::optional<uint32_t> at;
    if (Location(arg, at) != Outcome::Done) return Outcome::Failed;
    if (!gDebug.loaded) return Fail("no image is loaded");
    return Print(FormatDisassembly(at.value_or(DebugPC()), 8)), Outcome::Done;
  }
  if (word == "l" || Word(word, "list", 4)) {
    std::optional<uint32_t> at;
    if (Location(arg, at) != Outcome::Done) return Outcome::Failed;
    const std::string text = FormatList(at, error);
    if (!error.empty()) return Fail(error);
    return Print(text), Outcome::Done;
  }
  if (word == "bt" || Word(word, "backtrace", 9) || word == "where") {
    return Print(FormatBacktrace()), Outcome::Done;
  }
  if (word == "i" || Word(word, "info", 3)) return Info(arg);
  if (Word(word, "dump", 4)) return Dump(arg);
  return Fail("unknown command '" + word + "' (see help)");
}

}  // namespace zek::dbg
