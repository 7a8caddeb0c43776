/*
 * Turns a typed line into calls on the debug session and prints what they report. RunCommand
 * passes the line to RunOne, whose ordered tests on the first word pick a helper. Commands that
 * move the machine end in Show, which prints the stop and puts the breakpoint's own commands in
 * gPending; RunCommand then works through that list. Displays, the selected frame and the lists of
 * commands live in variables of this file, so there is one such state per process. Text leaves
 * through Print and Fail, which is how CaptureOutput can redirect it.
 */
#include "commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "common/files.h"
#include "common/translations.h"
#include "debug/session.h"
#include "services/display.h"
#include "services/screenshot.h"

namespace zek::dbg {

using namespace zek::debug;

// Printed as it stands by help. It is separate from the tests in RunOne and from the word tables,
// so a changed command has to be changed here too.
const char kCommandHelp[] =
    "Running:   run (r), start, starti, kill, continue (c), stepi (si) [N], step (s) [N],\n"
    "           next (n) [N], finish, until (u) [LOCATION]\n"
    "Reverse:   reverse-stepi (rsi) [N], reverse-step (rs), reverse-next (rn),\n"
    "           reverse-finish, reverse-continue (rc)\n"
    "Stopping:  break (b) LOCATION [if COND], tbreak LOCATION [if COND], watch LOCATION [LEN],\n"
    "           delete (d) [NUM...], condition NUM [COND], ignore NUM COUNT,\n"
    "           enable [NUM...], disable [NUM...], commands [NUM] ... end\n"
    "State:     print[/FMT] (p) EXPR, display[/FMT] EXPR, undisplay [NUM...],\n"
    "           set var TARGET = EXPR, x/NFMT ADDR, disassemble [LOCATION], list (l) [LOCATION]\n"
    "Frames:    backtrace (bt), frame (f) [N], up [N], down [N], info frame\n"
    "Info:      info registers (i r), info breakpoints (i b), info files, info display,\n"
    "           info record, info line [LOCATION], info symbol ADDR\n"
    "Engine:    translations (tr) [LOCATION]: the blocks the translating engine made\n"
    "Output:    dump frame FILE.png, dump translations FILE\n"
    "Other:     help, quit (q)\n"
    "A LOCATION is an address expression, *ADDR, a label or FILE:LINE; an EXPR uses the\n"
    "assembler's expression syntax over symbols and registers (r0..r15, s0..s15, x0..x15, pc,\n"
    "sp); print also takes [ADDR], b[ADDR], h[ADDR], w[ADDR]. FMT: x d u o t c for print;\n"
    "b h w g (sizes), s (strings), i (instructions) for x.\n";

namespace {

// Not owned: the string has to live until CaptureOutput is called with another sink or null.
// Messages of Print and Fail then share it, in the order they were made.
std::string* gSink = nullptr;  // CaptureOutput's

// Returns Failed so that a caller can report and leave with one `return Fail(...)`.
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

// isspace is undefined for negative values, hence the casts for bytes above 0x7F. Text of blanks
// alone gives an empty string.
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// A repeat count: empty means 1.
bool Count(const std::string& arg, uint64_t& n, std::string& error) {
  // The comma sets n and returns true in one statement. Otherwise the count is an expression like
  // any other, and n keeps its value when that fails.
  if (arg.empty()) return n = 1, true;
  uint32_t v = 0;
  if (!DebugEvaluate(arg, v, error)) return false;
  n = v;
  return true;
}

// display's expressions, shown after every stop.
struct Display {
  // Taken from gNextDisplay and not given out again, so removing display 2 leaves display 3 under
  // its number.
  int number = 0;
  char format = 0;  // as print's /FMT, 0 for print's own
  std::string expression;
};
std::vector<Display> gDisplays;
int gNextDisplay = 1;
// An index into DebugBacktrace's result, 0 being the innermost. The frames may be fewer when it is
// used again, so readers compare it with the size first.
size_t gFrame = 0;  // the frame that frame, up and down selected; 0 after each stop

// Declared here because ShowDisplay comes before the definition.
std::string Formatted(uint32_t v, char format);

void ShowDisplay(const Display& d) {
  uint32_t v = 0;
  std::string error;
  // A failed expression shows its error in angle brackets in place of a value, so one that cannot
  // be evaluated at this stop does not hide the displays after it.
  const std::string value =
      DebugEvaluate(d.expression, v, error) ? Formatted(v, d.format) : "<" + error + ">";
  Print(std::to_string(d.number) + ": " + d.expression + " = " + value + "\n");
}

// commands N ... end: the lines run when breakpoint N stops, by breakpoint number.
std::map<int, std::vector<std::string>> gBreakCommands;
// While this is not 0, RunCommand stores each line instead of running it.
int gCollecting = 0;                  // the breakpoint whose commands are being read, 0: none
std::vector<std::string> gCollected;  // what was read so far
// Filled by Show and emptied by RunCommand; Show itself runs nothing, which keeps breakpoint
// commands from nesting.
std::vector<std::string> gPending;    // the commands of the last stop, to run next

Outcome Show(const StopInfo& s) {
  Print(FormatStop(s));
  // The old index belonged to the stack before the move and could now name an unrelated frame.
  gFrame = 0;
  if (s.kind == StopKind::NotRunning) return Outcome::Failed;
  // After the exit the program's state is no longer a stop to look at, so the displays are left
  // out.
  if (s.kind != StopKind::Exited)
    for (const Display& d : gDisplays) ShowDisplay(d);
  // A stop that is no breakpoint, such as a finished step, must not run the commands of an earlier
  // one.
  gPending.clear();
  if (s.kind == StopKind::Breakpoint) {
    if (const auto it = gBreakCommands.find(s.number); it != gBreakCommands.end())
      gPending = it->second;
  }
  return Outcome::Done;
}

// print's formats: x hexadecimal, d signed, u unsigned, o octal, t binary, c a character;
// 0 for "0x0000002A (42)".
bool ValidFormat(char f) {
  // strchr also finds the string's closing zero, so f == 0 would pass without the second test.
  return std::strchr("xduotc", f) != nullptr && f != 0;
}

// For 42 the formats give x 0x2A, d 42, u 42, o 052, t 101010, c 42 '*'. The callers check the
// letter with ValidFormat, so the default case stands for format 0.
std::string Formatted(uint32_t v, char format) {
  char b[48];
  switch (format) {
    case 'x': std::snprintf(b, sizeof b, "0x%X", v); break;
    // Read as two's complement: 0xFFFFFFFF prints as -1.
    case 'd': std::snprintf(b, sizeof b, "%d", static_cast<int32_t>(v)); break;
    case 'u': std::snprintf(b, sizeof b, "%u", v); break;
    case 'o': std::snprintf(b, sizeof b, "0%o", v); break;
    case 't': {
      // Up to 32 digits go in a string of their own. Leading zeros are dropped until the first 1,
      // and the test for i == 0 lets the value 0 print as "0".
      std::string bits;
      for (int i = 31; i >= 0; --i)
        if (!bits.empty() || (v >> i) & 1 || i == 0) bits += ((v >> i) & 1) ? '1' : '0';
      return bits;
    }
    case 'c': {
      // Only the low byte counts: 0x141 prints as 65 'A'. A quote or backslash is written in
      // hexadecimal, so 39 gives '\x27' and the quoting stays clear.
      const uint8_t c = static_cast<uint8_t>(v);
      if (c >= 0x20 && c < 0x7F && c != '\'' && c != '\\')
        std::snprintf(b, sizeof b, "%u '%c'", c, c);
      else
        std::snprintf(b, sizeof b, "%u '\\x%02x'", c, c);
      break;
    }
    default: std::snprintf(b, sizeof b, "0x%08X (%u)", v, v); break;
  }
  return b;
}

// "/FMT" at the start of a print or display argument (the command word holds it: print/x).
bool FormatOf(const std::string& word, char& format, std::string& error) {
  format = 0;
  const size_t slash = word.find('/');
  if (slash == std::string::npos) return true;
  const std::string f = word.substr(slash + 1);
  // "print/x" leaves "x" here. "print/" leaves nothing and "print/xd" two letters; both are
  // refused, as print takes no count or size.
  if (f.size() != 1 || !ValidFormat(f[0])) {
    error = "the format is /x, /d, /u, /o, /t or /c";
    return false;
  }
  format = f[0];
  return true;
}

// EXPR, or a memory operand as set var takes it: [ADDR] a word, b[ADDR], h[ADDR], w[ADDR].
bool Value(const std::string& text, uint32_t& v, std::string& error) {
  const std::string t = Trim(text);
  const size_t open = t.find('[');
  // The brackets must enclose the whole operand, after at most one width letter. "[r1] + 4" does
  // not end in ']' and goes to the evaluator as it is.
  if (!t.empty() && t.back() == ']' && (open == 0 || (open == 1 && std::strchr("bhw", t[0])))) {
    const unsigned width = open == 0 || t[0] == 'w' ? 4 : t[0] == 'h' ? 2 : 1;
    uint32_t address = 0;
    // In "b[0x20]" the size is 7 and `open` is 1, so 4 characters, "0x20", are evaluated.
    if (!DebugEvaluate(t.substr(open + 1, t.size() - open - 2), address, error)) return false;
    std::vector<uint8_t> bytes;
    if (!DebugReadMemory(address, width, bytes)) {
      char where[64];
      std::snprintf(where, sizeof where, "cannot read %u bytes at 0x%08X", width, address);
      error = where;
      return false;
    }
    v = 0;
    // Little-endian: the bytes 34 12 read through h[ADDR] give 0x1234.
    for (unsigned i = 0; i < width; ++i) v |= uint32_t{bytes[i]} << (8 * i);
    return true;
  }
  return DebugEvaluate(t, v, error);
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
    // Only a completed step lets the next one start. If the third of "step 10" meets a breakpoint,
    // the loop ends there, and Show prints that stop alone and queues its commands.
    if (s.kind != StopKind::Step) break;
  }
  return Show(s);
}

// "LOCATION [if COND]"
void SplitCondition(const std::string& arg, std::string& location, std::string& condition) {
  // The whole text is the location unless an "if" is found below.
  location = arg;
  condition.clear();
  // Written as a sum because size() - 3 would wrap for text shorter than three characters.
  for (size_t i = 0; i + 3 < arg.size() + 1; ++i) {
    // "if" must stand as a word, so a label such as diff or iffy is not cut. In "loop if r1 > 3"
    // the blank at 4 matches, giving "loop" and "r1 > 3". The first such "if" wins.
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
  // *ADDR: the address itself, as gdb writes it.
  if (location[0] == '*') location = Trim(location.substr(1));
  if (location.empty()) return Fail("break: an address is needed after *");
  const int n = DebugBreak(location, condition, temporary, error);
  if (!n) return Fail(error);
  // Relies on DebugBreak adding the new breakpoint at the end of the list; 0 was its sign of
  // failure.
  const Breakpoint& b = gDebug.breakpoints.back();
  char line[128];
  std::snprintf(line, sizeof line, "%s %d at 0x%08X",
                temporary ? "Temporary breakpoint" : "Breakpoint", n, b.address);
  std::string text = line;
  const std::string label = DebugLabel(b.address);
  if (!label.empty()) text += " <" + label + ">";
  // Null when no line entry covers the address; the message then ends with the label or the
  // address.
  if (const LineEntry* e = DebugLine(b.address))
    text += " " + e->file + ":" + std::to_string(e->line);
  Print(text + "\n");
  return Outcome::Done;
}

Outcome Watch(const std::string& arg) {
  std::string location = Trim(arg), error;
  uint32_t length = 4;
  // What follows the last blank is taken as the length: "watch buf 8" watches 8 bytes at buf,
  // "watch buf" the default 4. A location written with blanks therefore needs a length after it.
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

// Works through the numbers one by one: a bad one is reported and makes the result Failed, but
// those after it are still deleted.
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
    // Two blanks in a row give an empty word between them.
    if (word.empty()) continue;
    char* stop = nullptr;
    const long n = std::strtol(word.c_str(), &stop, 10);
    // `stop` is at the end only when the whole word was digits, so "2x" is refused rather than
    // read as 2.
    if (*stop || !DebugDelete(int(n))) result = Fail("delete: no breakpoint or watchpoint " + word);
  }
  return result;
}

// x/FMT ADDR: FMT is a count, then a size (b, h, w, g: 1, 2, 4 or 8 bytes in hexadecimal) or
// s (strings) or i (instructions).
Outcome Examine(const std::string& word, const std::string& arg) {
  // The format is attached to the command word, so it is parsed from there: "x/8h" gives count 8
  // and unit 2, a plain "x" one word of 4 bytes. A later size letter replaces an earlier one.
  unsigned count = 1, unit = 4;
  char kind = 'x';
  if (word.size() > 1) {
    if (word[1] != '/') return Fail("unknown command '" + word + "'");
    size_t i = 2;
    if (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) {
      const unsigned long n = std::strtoul(word.c_str() + i, nullptr, 10);
      // Held at one above the limit so that a huge count fits in `unsigned` and is still refused
      // below: 70000 becomes 65537.
      count = n > 65536 ? 65537 : unsigned(n);
      while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) ++i;
    }
    for (; i < word.size(); ++i) {
      switch (word[i]) {
        case 'b': unit = 1; break;
        case 'h': unit = 2; break;
        case 'w': unit = 4; break;
        case 'g': unit = 8; break;
        // Accepted without effect, since memory is shown in hexadecimal anyway.
        case 'x': break;
        case 's':
        case 'i': kind = word[i]; break;
        default:
          return Fail(
              "x: the format is /N with b, h, w, g (bytes, half-words, words, giants), s or i");
      }
    }
  }
  if (count == 0 || count > 65536) return Fail("x: count must be 1 to 65536");
  uint32_t address = 0;
  std::string error;
  if (arg.empty()) return Fail("x: an address is needed");
  if (!DebugEvaluate(arg, address, error)) return Fail(error);
  if (kind == 'i') return Print(FormatDisassembly(address, count)), Outcome::Done;
  const std::string text = kind == 's' ? FormatString(address, count, error)
                                       : FormatExamine(address, count, unit, error);
  // The formatters return text and signal trouble through `error`, so it must be looked at before
  // printing.
  if (!error.empty()) return Fail(error);
  Print(text);
  return Outcome::Done;
}

// The frames and the selected one, for frame, up, down and info frame.
Outcome ShowFrame(size_t index) {
  const std::vector<Frame> frames = DebugBacktrace();
  // Checked before gFrame is set, so a refused number leaves the selection as it was.
  if (index >= frames.size()) {
    return Fail(frames.empty() ? "no frames"
                               : "no frame " + std::to_string(index) + "; the outermost is " +
                                     std::to_string(frames.size() - 1));
  }
  gFrame = index;
  const std::string bt = FormatBacktrace();
  size_t at = 0;
  // Skips one line for each frame before the wanted one. This depends on FormatBacktrace writing
  // exactly one line per frame, in the order of DebugBacktrace.
  for (size_t i = 0; i < index; ++i) at = bt.find('\n', at) + 1;
  Print(bt.substr(at, bt.find('\n', at) + 1 - at));
  return Outcome::Done;
}

Outcome InfoFrame() {
  const std::vector<Frame> frames = DebugBacktrace();
  // The selection is checked again here, because the backtrace is taken afresh.
  if (gFrame >= frames.size()) return Fail("no frames");
  const Frame& f = frames[gFrame];
  char line[160];
  std::snprintf(line, sizeof line, "Stack level %zu: at 0x%08X", gFrame, f.call);
  std::string out = line;
  const std::string label = DebugLabel(f.call);
  if (!label.empty()) out += " <" + label + ">";
  if (const LineEntry* e = DebugLine(f.call)) out += " " + e->file + ":" + std::to_string(e->line);
  out += "\n";
  // An outer frame has a return address and the place on the stack where it is stored. Frame 0 is
  // where the machine stands, so its pc and the live stack pointer are shown instead.
  if (gFrame > 0) {
    std::snprintf(line, sizeof line, " returns to 0x%08X, the return address stored at 0x%08X\n",
                  f.pc, f.stack);
    out += line;
  } else {
    std::snprintf(line, sizeof line, " pc 0x%08X, sp 0x%08X\n", f.pc, gMachine.S[kSP]);
    out += line;
  }
  // The last frame has no caller to name.
  if (gFrame + 1 < frames.size()) {
    std::snprintf(line, sizeof line, " called by frame %zu at 0x%08X\n", gFrame + 1,
                  frames[gFrame + 1].call);
    out += line;
  }
  return Print(out), Outcome::Done;
}

// info line [LOCATION]: the addresses of the line at LOCATION (default: the selected frame's).
Outcome InfoLine(const std::string& arg) {
  uint32_t address = 0;
  std::string error;
  if (arg.empty()) {
    const std::vector<Frame> frames = DebugBacktrace();
    // Falls back to the pc when the selected frame is not in the backtrace.
    address = gFrame < frames.size() ? frames[gFrame].call : DebugPC();
  } else if (!ResolveLocation(arg, address, error)) {
    return Fail(error);
  }
  const LineEntry* e = DebugLine(address);
  char text[200];
  // A missing line entry is an answer, not a failure, so the command still returns Done.
  if (!e) {
    std::snprintf(text, sizeof text, "No line number information for address 0x%08X\n", address);
    return Print(text), Outcome::Done;
  }
  // The run of entries of this line around the address.
  const auto& lines = gDebug.symbols.lines;
  // The subtraction is valid because DebugLine's result points into this same vector.
  size_t first = size_t(e - lines.data()), last = first;
  while (first > 0 && lines[first - 1].line == e->line && lines[first - 1].file == e->file) --first;
  // One source line can own several neighbouring entries. The run grows in both directions while
  // line and file agree; entries of the same line elsewhere in the table are not joined.
  while (last + 1 < lines.size() && lines[last + 1].line == e->line &&
         lines[last + 1].file == e->file)
    ++last;
  // The end is the first address after the line: entries at 0x20 of 4 bytes and at 0x24 of 8 bytes
  // give 0x20 and 0x2C.
  const uint32_t start = lines[first].address, end = lines[last].address + lines[last].length;
  std::snprintf(text, sizeof text, "Line %d of \"%s\" starts at address 0x%08X", e->line,
                e->file.c_str(), start);
  std::string out = text;
  if (const std::string l = DebugLabel(start); !l.empty()) out += " <" + l + ">";
  std::snprintf(text, sizeof text, " and ends at 0x%08X", end);
  out += text;
  if (const std::string l = DebugLabel(end); !l.empty()) out += " <" + l + ">";
  return Print(out + ".\n"), Outcome::Done;
}

Outcome InfoSymbol(const std::string& arg) {
  uint32_t address = 0;
  std::string error;
  if (arg.empty()) return Fail("info symbol: an address is needed");
  if (!DebugEvaluate(arg, address, error)) return Fail(error);
  const std::string label = DebugLabel(address);
  char text[96];
  if (label.empty()) {
    std::snprintf(text, sizeof text, "No symbol matches 0x%08X.\n", address);
    return Print(text), Outcome::Done;
  }
  return Print(label + "\n"), Outcome::Done;
}

// "N [REST]": a breakpoint number and what follows it.
bool NumberFirst(const std::string& arg, int& number, std::string& rest, std::string& error) {
  // "3 r0 > 5" gives the number 3 and the rest "r0 > 5". Callers with a list of numbers pass the
  // rest back in until it is empty.
  const std::string t = Trim(arg);
  const size_t end = t.find_first_of(" \t");
  const std::string word = t.substr(0, end);
  char* stop = nullptr;
  const long n = std::strtol(word.c_str(), &stop, 10);
  // The upper limit keeps the value within int for the conversion below; zero, negative numbers
  // and words like "3x" are refused.
  if (word.empty() || *stop || n <= 0 || n > 1000000000) {
    error = "a breakpoint number is needed";
    return false;
  }
  number = int(n);
  rest = end == std::string::npos ? "" : Trim(t.substr(end));
  return true;
}

// enable/disable [N...]: all breakpoints and watchpoints without a number.
Outcome Enable(const std::string& arg, bool on) {
  std::string error;
  Outcome result = Outcome::Done;
  if (Trim(arg).empty()) {
    for (Breakpoint& b : gDebug.breakpoints) b.enabled = on;
    for (Watchpoint& w : gDebug.watchpoints) w.enabled = on;
    return result;
  }
  std::string rest = Trim(arg);
  // An unknown number is reported and the loop goes on, but a word that is no number ends the
  // command. Numbers before it have been switched by then.
  while (!rest.empty()) {
    int n = 0;
    std::string next;
    if (!NumberFirst(rest, n, next, error))
      return Fail(std::string(on ? "enable: " : "disable: ") + error);
    if (!DebugEnable(n, on, error)) result = Fail(error);
    rest = next;
  }
  return result;
}

Outcome Info(const std::string& arg) {
  const std::string what = Trim(arg);
  // Compares the whole argument, so it suits topics that take no operand; `starts` below compares
  // the first word and leaves the rest to the topic.
  auto is = [&](const char* full, size_t shortest) {
    return what.size() >= shortest && std::string(full).compare(0, what.size(), what) == 0;
  };
  if (!gDebug.loaded) return Fail("no image is loaded");
  const size_t space = what.find_first_of(" \t");
  const std::string rest = space == std::string::npos ? "" : Trim(what.substr(space));
  const std::string first = what.substr(0, space);
  auto starts = [&](const char* full, size_t shortest) {
    return first.size() >= shortest && std::string(full).compare(0, first.size(), first) == 0;
  };
  // Tested before the one-letter topics, with at least two letters, so that "info f" still means
  // files and "info fr" the frame.
  if (starts("frame", 2) && (rest.empty() || first != what)) return InfoFrame();
  if (starts("line", 2)) return InfoLine(rest);
  if (starts("symbol", 2)) return InfoSymbol(rest);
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
    return Fail("info: registers, breakpoints, files, display, record, frame, line or symbol");
  }
  return Outcome::Done;
}

namespace fs = std::filesystem;

// The files the session reads: the image, its symbol file and the sources its line table names
// (as given, and beside the symbol file, as list finds them).
std::vector<fs::path> SessionFiles() {
  std::vector<fs::path> out = {gDebug.image, DefaultSymbolPath(gDebug.image)};
  if (!gDebug.symbols.path.empty()) out.push_back(gDebug.symbols.path);
  // The line table repeats a file for each of its lines; the set keeps one of each.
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
  // O_EXCL makes the test and the creation one step, so a file that appears in between is not
  // overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  return fd < 0 ? nullptr : ::fdopen(fd, "wb");
#endif
}

// Writes `bytes` to `path` through a new file beside it, renamed over it once complete: a failed
// write leaves `path` as it was and removes only the file it made.
std::string WriteReplacing(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Returns the reason, or an empty string on success. The counter gives each attempt in this
  // process its own name, even when the clock value repeats.
  static unsigned counter = 0;
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::string temp;
  std::FILE* out = nullptr;
  for (int attempt = 0; attempt < 100 && !out; ++attempt) {
    temp = path + ".tmp-" + std::to_string(stamp % 1000000) + "-" + std::to_string(++counter);
    out = CreateNew(temp);
    // Only a taken name is worth another try.
    if (!out && errno != EEXIST) return std::strerror(errno);
  }
  if (!out) return "no name left for a temporary file";
  // The flush brings out errors that fwrite alone would leave in the buffer.
  const bool written =
      std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && std::fflush(out) == 0;
  // Kept now because fclose and remove may change errno before the message is made.
  const int error = errno;
  // fclose stands first in the condition so that it runs after a failed write too, and the stream
  // is released on both paths.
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

// The files the session reads, each with how the messages name it: the image, its symbol file,
// the sources it names, and those the command line gave (AddSessionRead).
std::vector<tool::NamedPath> gReadsGiven;

// Rebuilt for each call, so it follows the image and symbols loaded at that moment.
std::vector<tool::NamedPath> SessionReads() {
  std::vector<tool::NamedPath> out = {{"the image", gDebug.image}};
  std::vector<std::string> sources;
  for (const LineEntry& e : gDebug.symbols.lines)
    if (std::find(sources.begin(), sources.end(), e.file) == sources.end())
      sources.push_back(e.file);
  const std::string symbols =
      gDebug.symbols.path.empty() ? DefaultSymbolPath(gDebug.image) : gDebug.symbols.path;
  for (tool::NamedPath& p : tool::FilesRead(symbols, &sources)) out.push_back(std::move(p));
  out.insert(out.end(), gReadsGiven.begin(), gReadsGiven.end());
  return out;
}

// Declared early for Translations; the definition follows Dump.
Outcome Location(const std::string& arg, std::optional<uint32_t>& at);

// Why the translating engine's blocks cannot be listed; empty when they can.
std::string NoTranslations(const std::string& command) {
  // The build is asked first: advice to choose the translate engine would not help where it was
  // not built.
  if (!tool::CanListTranslations())
    return command + ": this build has no translator or no host disassembler";
  if (DebugEngine() != Engine::Translate)
    return command + " needs the translate engine (zekdbg --engine translate)";
  return "";
}

// translations [LOCATION]: the blocks made since the image was loaded, or those holding the
// instruction at LOCATION.
Outcome Translations(const std::string& arg) {
  if (const std::string why = NoTranslations("translations"); !why.empty()) return Fail(why);
  if (!gDebug.loaded) return Fail("no image is loaded");
  // *ADDR as break takes it.
  const std::string where = !arg.empty() && arg[0] == '*' ? Trim(arg.substr(1)) : arg;
  if (!arg.empty() && where.empty()) return Fail("translations: an address is needed after *");
  std::optional<uint32_t> at;
  if (Location(where, at) != Outcome::Done) return Outcome::Failed;
  const std::vector<KeptBlock> blocks = KeptBlocks();
  if (blocks.empty()) return Print("No block was translated yet.\n"), Outcome::Done;
  const std::string text = tool::TranslationListing(blocks, at);
  // The listing has a paragraph for each block it keeps, and there are blocks, so empty text means
  // that a location was given and none holds it. That makes reading *at valid.
  if (text.empty()) {
    char line[96];
    std::snprintf(line, sizeof line, "No translated block holds 0x%08X.\n", *at);
    return Print(line), Outcome::Done;
  }
  // The paragraphs end in an empty line, which a terminal shows as a gap before the prompt.
  return Print(text.substr(0, text.size() - 1)), Outcome::Done;
}

// dump translations FILE: the whole listing into a file, never one the session reads.
Outcome DumpTranslations(const std::string& path) {
  if (const std::string why = NoTranslations("dump translations"); !why.empty()) return Fail(why);
  if (!gDebug.loaded) return Fail("no image is loaded");
  // All refusals come before the file is opened, so a refused dump leaves the disk as it was.
  const std::string clash = tool::ReadClash({{"dump translations", path}}, SessionReads());
  if (!clash.empty()) return Fail(clash + "; nothing written");
  std::error_code ec;
  // A path that does not exist passes; a folder or a device is refused, since the rename would
  // replace or fail on it.
  const fs::file_status status = fs::status(path, ec);
  if (fs::exists(status) && !fs::is_regular_file(status))
    return Fail("dump translations: " + path + " is not a regular file; nothing written");
  const std::vector<KeptBlock> blocks = KeptBlocks();
  if (blocks.empty())
    return Print("No block was translated yet; nothing written.\n"), Outcome::Done;
  const std::string text = tool::TranslationListing(blocks);
  if (const std::string failed =
          WriteReplacing(path, std::vector<uint8_t>(text.begin(), text.end()));
      !failed.empty())
    return Fail("cannot write " + path + ": " + failed);
  Print(std::to_string(blocks.size()) + (blocks.size() == 1 ? " block" : " blocks") +
        " written to " + path + "\n");
  return Outcome::Done;
}

Outcome Dump(const std::string& arg) {
  const std::string rest = Trim(arg);
  // The word must end or be followed by a blank, so "translationsX" falls through to the usage
  // message.
  if (rest.compare(0, 12, "translations") == 0 &&
      (rest.size() == 12 || std::isspace(static_cast<unsigned char>(rest[12])))) {
    const std::string path = Trim(rest.substr(12));
    if (path.empty()) return Fail("dump: dump translations FILE");
    return DumpTranslations(path);
  }
  // 7 is the shortest valid form, "frame" with a blank and a one-letter name. dump takes no
  // abbreviation of its second word.
  if (rest.compare(0, 5, "frame") != 0 || rest.size() < 7 ||
      !std::isspace(static_cast<unsigned char>(rest[5]))) {
    return Fail("dump: dump frame FILE.png or dump translations FILE");
  }
  const std::string path = Trim(rest.substr(6));
  if (!gDebug.loaded) return Fail("no image is loaded");
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Only an existing file can be one the session reads, so a new name skips the comparison.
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
  // The picture is made in memory first; if that fails, the file has not been touched.
  const std::string why = FramePng(gMachine, gDisplay, png);
  if (!why.empty()) return Fail("dump frame: " + why);
  if (const std::string failed = WriteReplacing(path, png); !failed.empty())
    return Fail("cannot write " + path + ": " + failed);
  Print("Frame " + std::to_string(gDisplay.frameWidth.load()) + " x " +
        std::to_string(gDisplay.frameHeight.load()) + " written to " + path + "\n");
  return Outcome::Done;
}

// An empty argument is no error: `at` stays unset and each caller chooses its own default, such as
// the pc for disassemble.
Outcome Location(const std::string& arg, std::optional<uint32_t>& at) {
  at.reset();
  if (arg.empty()) return Outcome::Done;
  uint32_t a = 0;
  std::string error;
  if (!ResolveLocation(arg, a, error)) return Fail(error);
  at = a;
  return Outcome::Done;
}

// Accepts a prefix of `full` with at least `shortest` letters: with "display" and 4, "disp"
// matches while "dis" and "displays" do not.
bool Word(const std::string& w, const char* full, size_t shortest) {
  return w.size() >= shortest && w.size() <= std::strlen(full) &&
         std::string(full).compare(0, w.size(), w) == 0;
}

}  // namespace

void AddSessionRead(const char* what, const std::string& path) {
  // The pointer `what` is stored, not the text, so it has to outlive the session, as a string
  // literal does.
  gReadsGiven.push_back({what, path});
}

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
                                    "rc",       "reverse-next",
                                    "rn",       "reverse-finish",
                                    "start",    "starti",
                                    "kill",     "k",
                                    "quit",     "q",
                                    "exit"};
const char* const kOtherWords[] = {
    "break", "b",    "tbreak",      "delete", "d",       "watch",     "print",        "p",
    "set",   "x",    "disassemble", "list",   "l",       "backtrace", "bt",           "where",
    "info",  "i",    "dump",        "help",   "display", "undisplay", "frame",        "f",
    "up",    "down", "condition",   "ignore", "enable",  "disable",   "translations", "tr"};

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

// Runs a single line. Any breakpoint commands that its stop brings are left in gPending for
// RunCommand.
Outcome RunOne(const std::string& raw);

// A line, then the commands of each breakpoint it stopped at, in turn: iteratively, so that a
// breakpoint whose commands continue to itself never nests. A command that moves the machine
// ends its list; the stop it makes brings the next.
Outcome RunCommand(const std::string& raw) {
  if (gCollecting) {
    // Lines are stored unchecked, blank ones and quit included; a mistake in one shows when the
    // breakpoint stops.
    const std::string line = Trim(raw);
    if (line == "end") {
      // Replaces an earlier list, so "commands 1" followed at once by "end" leaves breakpoint 1
      // with nothing to run.
      gBreakCommands[gCollecting] = gCollected;
      gCollecting = 0;
      gCollected.clear();
    } else {
      gCollected.push_back(line);
    }
    return Outcome::Done;
  }
  // Commands left from an earlier line must not run after this one.
  gPending.clear();
  Outcome result = RunOne(raw);
  while (result != Outcome::Quit && !gPending.empty()) {
    // Taken out before running, because a command in the list can stop at a breakpoint and fill
    // gPending again while the loop still walks the old list.
    const std::vector<std::string> list = std::move(gPending);
    gPending.clear();
    for (const std::string& command : list) {
      const Outcome o = RunOne(command);
      // A failure is kept for the result, but the commands after it still run.
      if (o == Outcome::Failed) result = o;
      if (o == Outcome::Quit) return o;
      // With "print r1" and "continue" on breakpoint 1, each arrival prints, continues and leaves
      // here. If that run stopped at breakpoint 1 again, the outer loop takes the fresh list, with
      // no deeper call.
      if (MovesTheMachine(command)) break;
    }
  }
  return result;
}

Outcome RunOne(const std::string& raw) {
  const std::string line = Trim(raw);
  if (line.empty() || line[0] == '#') return Outcome::Done;
  const size_t space = line.find_first_of(" \t");
  // With no blank, `space` is npos and the whole line is the word.
  const std::string word = line.substr(0, space);
  const std::string arg = space == std::string::npos ? "" : Trim(line.substr(space));
  std::string error;

  if (word == "q" || Word(word, "quit", 4) || word == "exit") return Outcome::Quit;
  if (Word(word, "help", 1)) return Print(kCommandHelp), Outcome::Done;
  if (word == "r" || Word(word, "run", 3)) {
    // A program that has already started is reloaded before it runs; a failed reload ends the
    // command before anything moves.
    if (gDebug.started) {
      if (!DebugReload(error)) return Fail(error);
      Print("Starting the program afresh (its files in vmdat are as the last run left them).\n");
    }
    return Show(DebugRun());
  }
  // Both words do the same thing here: they stop at the entry.
  if (Word(word, "start", 5) || Word(word, "starti", 6)) {
    if (gDebug.started)
      Print("Starting the program afresh (its files in vmdat are as the last run left them).\n");
    return Show(DebugStartAtEntry());
  }
  if (Word(word, "kill", 4) || word == "k") {
    if (!gDebug.started) return Fail("the program is not being run");
    if (!DebugReload(error)) return Fail(error);
    return Print("[the program is killed; run starts it afresh]\n"), Outcome::Done;
  }
  if (word == "c" || Word(word, "continue", 4)) return Repeat(arg, DebugContinue);
  if (word == "si" || Word(word, "stepi", 5)) {
    uint64_t n = 0;
    if (!Count(arg, n, error)) return Fail(error);
    // The count is handed over whole, where step and next go through Repeat one at a time.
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
  if (word == "rn" || word == "reverse-next") return Repeat(arg, DebugReverseNext);
  if (word == "reverse-finish") return Show(DebugReverseFinish());
  if (word == "b" || word == "br" || Word(word, "break", 3)) return Break(arg, false);
  if (Word(word, "tbreak", 2)) return Break(arg, true);
  if (word == "d" || Word(word, "delete", 3)) return Delete(arg);
  if (Word(word, "watch", 3)) return Watch(arg);
  // The command word without its format: "print/x" gives "print". FormatOf then reads the format
  // from the full word.
  const std::string base = word.substr(0, word.find('/'));
  if (base == "p" || Word(base, "print", 5)) {
    uint32_t v = 0;
    char format = 0;
    if (!FormatOf(word, format, error)) return Fail("print: " + error);
    if (arg.empty()) return Fail("print: an expression is needed");
    // print goes through Value and so also takes memory operands like b[ADDR]; display evaluates
    // plain expressions.
    if (!Value(arg, v, error)) return Fail(error);
    return Print("= " + Formatted(v, format) + "\n"), Outcome::Done;
  }
  if (Word(base, "display", 4)) {
    char format = 0;
    if (!FormatOf(word, format, error)) return Fail("display: " + error);
    if (arg.empty()) {
      for (const Display& d : gDisplays) ShowDisplay(d);
      return Outcome::Done;
    }
    uint32_t v = 0;
    // A trial run: an expression that fails now is refused and uses up no number. The value itself
    // is dropped, as ShowDisplay evaluates again.
    if (!DebugEvaluate(arg, v, error)) return Fail(error);
    gDisplays.push_back({gNextDisplay++, format, arg});
    ShowDisplay(gDisplays.back());
    return Outcome::Done;
  }
  if (Word(word, "undisplay", 5)) {
    if (arg.empty()) {
      gDisplays.clear();
      return Outcome::Done;
    }
    Outcome result = Outcome::Done;
    std::string rest = arg;
    while (!rest.empty()) {
      int n = 0;
      std::string next;
      // A word that is no number ends the command, while an unknown number is reported and the
      // rest still removed.
      if (!NumberFirst(rest, n, next, error)) return Fail("undisplay: a display number is needed");
      const auto it = std::find_if(gDisplays.begin(), gDisplays.end(),
                                   [&](const Display& d) { return d.number == n; });
      if (it == gDisplays.end()) {
        result = Fail("undisplay: no display " + std::to_string(n));
      } else {
        gDisplays.erase(it);
      }
      rest = next;
    }
    return result;
  }
  if (word == "f" || Word(word, "frame", 5)) {
    uint32_t n = 0;
    if (!arg.empty() && !DebugEvaluate(arg, n, error)) return Fail(error);
    // Without a number it shows the selected frame again.
    return ShowFrame(arg.empty() ? gFrame : n);
  }
  if (Word(word, "up", 2) || Word(word, "down", 4)) {
    uint32_t n = 1;
    if (!arg.empty() && !DebugEvaluate(arg, n, error)) return Fail(error);
    if (word[0] == 'u') return ShowFrame(gFrame + n);
    // Tested first because the subtraction is unsigned: from frame 1, "down 2" would wrap to a
    // huge index. Going too far up needs no test here, as ShowFrame refuses it.
    if (n > gFrame) return Fail("down: the innermost frame is selected already");
    return ShowFrame(gFrame - n);
  }
  if (Word(word, "condition", 4)) {
    int n = 0;
    std::string rest;
    if (!NumberFirst(arg, n, rest, error)) return Fail("condition: " + error);
    // `rest` may be empty, when the command gives a number alone.
    if (!DebugSetCondition(n, rest, error)) return Fail(error);
    return Outcome::Done;
  }
  if (Word(word, "ignore", 3)) {
    int n = 0;
    std::string rest;
    uint32_t count = 0;
    if (!NumberFirst(arg, n, rest, error)) return Fail("ignore: " + error);
    if (rest.empty()) return Fail("ignore: a count is needed");
    if (!DebugEvaluate(rest, count, error)) return Fail(error);
    if (!DebugIgnore(n, count, error)) return Fail(error);
    return Print("Will ignore the next " + std::to_string(count) + " arrivals at breakpoint " +
                 std::to_string(n) + ".\n"),
           Outcome::Done;
  }
  if (Word(word, "commands", 4)) {
    int n = 0;
    std::string rest;
    if (arg.empty()) {
      if (gDebug.breakpoints.empty()) return Fail("commands: no breakpoint");
      // Without a number the commands go to the breakpoint at the end of the list.
      n = gDebug.breakpoints.back().number;
    } else if (!NumberFirst(arg, n, rest, error) || !rest.empty()) {
      // NumberFirst leaves `error` empty when the number was good but more text followed, so that
      // case gets its own message.
      return Fail("commands: " + (error.empty() ? std::string("one breakpoint number") : error));
    }
    if (std::none_of(gDebug.breakpoints.begin(), gDebug.breakpoints.end(),
                     [&](const Breakpoint& b) { return b.number == n; }))
      return Fail("commands: no breakpoint " + std::to_string(n));
    // From the next line on RunCommand collects instead of running, until "end".
    gCollecting = n;
    gCollected.clear();
    return Outcome::Done;
  }
  // The shortest forms keep the look-alikes apart: "disp" was taken by display above, "dis" and
  // "disa" mean disable, and "disas" reaches disassemble below.
  if (Word(word, "enable", 2)) return Enable(arg, true);
  if (Word(word, "disable", 3)) return Enable(arg, false);
  if (Word(word, "set", 3)) {
    std::string target = arg;
    // The word var is optional: "set var r1 = 5" and "set r1 = 5" both pass "r1 = 5" on.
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
    // Eight instructions from the given place, or from the pc.
    return Print(FormatDisassembly(at.value_or(DebugPC()), 8)), Outcome::Done;
  }
  if (word == "l" || Word(word, "list", 4)) {
    std::optional<uint32_t> at;
    if (Location(arg, at) != Outcome::Done) return Outcome::Failed;
    // After up or frame, list follows the selected frame's call. In frame 0 `at` stays unset and
    // FormatList chooses the place.
    if (!at && gFrame > 0) {
      const std::vector<Frame> frames = DebugBacktrace();
      if (gFrame < frames.size()) at = frames[gFrame].call;
    }
    const std::string text = FormatList(at, error);
    if (!error.empty()) return Fail(error);
    return Print(text), Outcome::Done;
  }
  if (word == "bt" || Word(word, "backtrace", 9) || word == "where") {
    return Print(FormatBacktrace()), Outcome::Done;
  }
  if (word == "i" || Word(word, "info", 3)) return Info(arg);
  if (Word(word, "dump", 4)) return Dump(arg);
  if (Word(word, "translations", 2)) return Translations(arg);
  return Fail("unknown command '" + word + "' (see help)");
}

}  // namespace zek::dbg
