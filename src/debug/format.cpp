// The session's state as text, the same for every front.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "asm/disassembler.h"
#include "core/bytes.h"
#include "debug/session.h"
#include "exec/fault_text.h"
#include "exec/policy.h"
#include "services/display.h"
#include "services/file_ops.h"
#include "services/files.h"
#include "services/frame.h"

namespace zek::debug {

namespace {

// Always ten characters, zero-padded to eight digits, so addresses and register values line up in
// columns; with the terminator they fit the 16-byte buffer.
std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

// Falls back to the bare address when no label covers it, so the result is never empty.
std::string Where(uint32_t address) {
  std::string out = Hex(address);
  const std::string label = DebugLabel(address);
  if (!label.empty()) out += " <" + label + ">";
  return out;
}

// The instruction at `address` as the disassembler writes it, its target by label.
as::DisLine Decode(uint32_t address) {
  // Instructions may be decoded into the slack bytes past the limit, but not beyond them. The sum
  // is taken in 64 bits so that a limit near 2^32 does not wrap.
  const uint64_t size = uint64_t{gMachine.limit} + kBufferSlack;
  // Past the end of the buffer the decoder is told that no bytes are available and gets the start
  // of memory as its pointer, so no pointer outside the buffer is formed; `address` is still
  // passed unchanged.
  const size_t available = address < size ? size_t(size - address) : 0;
  as::DisLine l =
      as::DecodeInstruction(gMachine.memory + (available ? address : 0), available, address);
  if (l.target) {
    // The disassembler's text marks the target's place with '@'. That one character gives way to
    // the label, or to the hex address where there is no label; text without the mark stays as it
    // is.
    const size_t at = l.text.find('@');
    const std::string label = DebugLabel(*l.target);
    const std::string target = label.empty() ? Hex(*l.target) : label;
    if (at != std::string::npos) l.text.replace(at, 1, target);
  }
  return l;
}

// An empty result means no line is known for the address; the callers test for it and leave the
// source out.
std::string SourceOf(uint32_t address) {
  const LineEntry* e = DebugLine(address);
  if (!e) return "";
  return e->file + ":" + std::to_string(e->line);
}

// One wording for the stop location, the fault text, the disassembly and the source listing.
constexpr char kChanged[] = "changed since load";

// "=> 0x00000124 <loop+0x6> prog.zs:12: add r3, r1"; code changed since the image was loaded
// says so, since its source line no longer describes it.
std::string LocationLine(uint32_t pc) {
  std::string out = "=> " + Where(pc);
  const std::string source = SourceOf(pc);
  if (!source.empty()) out += " " + source;
  out += ": " + Decode(pc).text;
  if (DebugCodeChanged(pc)) out += std::string("  (") + kChanged + ")";
  return out + "\n";
}

// Names the set bits from bit 7 down to bit 0. For 0x43, bits 6, 1 and 0 are set; bit 1 is skipped
// as fixed, which gives "[ZF CF]". With no named bit set the result is "[]".
std::string Flags(uint32_t byte) {
  static const char* const kNames[8] = {"CF", "1", "PF", "OF", "AF", "0", "ZF", "SF"};
  std::string out;
  for (int bit = 7; bit >= 0; --bit) {
    if (bit == 1 || bit == 5) continue;  // fixed bits
    if (byte & (1u << bit)) out += std::string(out.empty() ? "" : " ") + kNames[bit];
  }
  return "[" + out + "]";
}

// Reads sixteen registers from `regs` and writes four to a row. The number is padded to three
// places, so r9 and r10 keep their values in the same column.
std::string Bank(char name, const uint32_t* regs) {
  std::string out;
  for (int i = 0; i < 16; ++i) {
    char b[32];
    std::snprintf(b, sizeof b, "%c%-3d%s", name, i, Hex(regs[i]).c_str());
    out += b;
    // The last register of each row (3, 7, 11, 15) ends the line, so the bank ends in a newline
    // and the next text can follow directly.
    out += i % 4 == 3 ? "\n" : "  ";
  }
  return out;
}

const char* ModeName(uint32_t mode) {
  switch (mode) {
    case kSlotCreated: return "created";
    case kSlotReadOnly: return "read-only";
    case kSlotReadWrite: return "read-write";
    case kSlotAppend: return "append";
    default: return "free";
  }
}

// A fault is placed at `e.at`, the faulting instruction, while a halt and a trap are placed at
// `e.pc`. Other kinds carry no place and give just their name.
std::string ExitText(const RunExit& e) {
  switch (e.kind) {
    case ExitKind::Halt: return "halt at " + Where(e.pc);
    case ExitKind::Fault: {
      std::string place = Where(e.at);
      if (DebugCodeChanged(e.at)) place += std::string(" (") + kChanged + ")";
      return FaultText(DescribeFault(gMachine, e), e.address, place);
    }
    case ExitKind::Trap: return "trap " + std::to_string(e.code) + " at " + Where(e.pc);
    default: return ExitKindName(e.kind);
  }
}

}  // namespace

// Builds a heading for the kind of stop and then adds the location line for `s.pc`. Exited and
// NotRunning return early, without a location line; a plain step has a location and no heading.
std::string FormatStop(const StopInfo& s) {
  std::string head;
  switch (s.kind) {
    case StopKind::Step: break;
    case StopKind::Breakpoint:
      head = "Breakpoint " + std::to_string(s.number) + "\n";
      if (!s.message.empty()) head += s.message + "\n";
      break;
    // The watchpoint is looked up by number to learn its length. If it is no longer in the list,
    // the address is left out and the old and new values still print.
    case StopKind::Watchpoint: {
      head = "Watchpoint " + std::to_string(s.number) + ": " + Hex(s.watchOld) + " -> " +
             Hex(s.watchNew);
      // A range longer than a word says which of its words changed.
      for (const Watchpoint& w : gDebug.watchpoints)
        if (w.number == s.number && w.length > 4) head += " at " + Hex(s.watchAddress);
      head += "\n";
      break;
    }
    case StopKind::Exited:
      return "Program ended: " + ExitText(s.exit) + ", step " + std::to_string(DebugStep()) + "\n";
    case StopKind::HistoryStart: head = "No more reverse-execution history.\n"; break;
    case StopKind::Paused: head = "Paused.\n"; break;
    case StopKind::NotRunning:
      // This case is recognised by the exact message text, so a change to that wording where the
      // message is set must be made here too, or the exit reason is no longer shown.
      if (s.message == "the program has ended") {
        return "The program has ended (" + ExitText(s.exit) + ").\n";
      }
      return "Cannot do that: " + s.message + ".\n";
  }
  return head + LocationLine(s.pc);
}

std::string FormatRegisters() {
  const MachineState& m = gMachine;
  std::string out = Bank('r', m.R) + Bank('s', m.S);
  const uint32_t flags = m.S[kFlags];
  // The flags register holds the current flags in bits 8 to 15 and the previous ones in bits 0 to
  // 7: 0x4301 prints as "flags [ZF CF] previous [CF]".
  out += "flags " + Flags((flags >> 8) & 0xFF) + " previous " + Flags(flags & 0xFF) + "\n";
  return out + Bank('x', m.X);
}

std::string FormatBreakpoints() {
  if (gDebug.breakpoints.empty() && gDebug.watchpoints.empty())
    return "No breakpoints or watchpoints.\n";
  std::string out = "Num  Type        Address     What\n";
  for (const Breakpoint& b : gDebug.breakpoints) {
    // Only the fixed-width columns go through the buffer; `where` and the condition can have any
    // length and are appended to the string instead.
    char line[64];
    std::snprintf(line, sizeof line, "%-4d %-11s %s  ", b.number,
                  b.temporary ? "tbreakpoint" : "breakpoint", Hex(b.address).c_str());
    out += line + b.where;
    if (!b.condition.empty()) out += " if " + b.condition;
    if (b.hits) out += ", hit " + std::to_string(b.hits) + (b.hits == 1 ? " time" : " times");
    // Hits and the ignore count are shown only when nonzero, so an unused breakpoint's row stays
    // short.
    if (b.ignore) out += ", ignore next " + std::to_string(b.ignore);
    if (!b.enabled) out += " [disabled]";
    out += "\n";
  }
  for (const Watchpoint& w : gDebug.watchpoints) {
    char line[64];
    std::snprintf(line, sizeof line, "%-4d %-11s %s  ", w.number, "watchpoint",
                  Hex(w.address).c_str());
    out += line + w.where + ", " + std::to_string(w.length) + " bytes";
    if (w.hits) out += ", hit " + std::to_string(w.hits) + (w.hits == 1 ? " time" : " times");
    if (!w.enabled) out += " [disabled]";
    out += "\n";
  }
  return out;
}

std::string FormatFiles() {
  std::string out;
  // Slots are shown from 1, one above their index in the array.
  for (int i = 0; i < kFileSlots; ++i) {
    const FileSlot& s = gFiles.slot[i];
    char line[80];
    if (s.openMode == kSlotFree) {
      std::snprintf(line, sizeof line, "slot %2d: free\n", i + 1);
    } else {
      std::snprintf(line, sizeof line, "slot %2d: %s, %llu bytes\n", i + 1, ModeName(s.openMode),
                    static_cast<unsigned long long>(file_ops::Size(s.file)));
    }
    out += line;
  }
  // File slots are not part of a snapshot, so going back in history does not bring back their
  // earlier state; the note tells the user so.
  if (DebugInPast()) out += "(the files as they are in the present)\n";
  return out;
}

std::string FormatDisplay() {
  const DisplayState& d = gDisplay;
  // The display fields are atomics read one by one with relaxed order: each value is whole, but
  // nothing orders them against one another.
  const uint32_t mode = d.mode.load(std::memory_order_relaxed);
  std::string out = "mode " + std::to_string(mode);
  if (mode == 0) out += " (off)";
  out += ", " + std::to_string(HeaderBitCount(d)) + " bits per pixel, " +
         std::to_string(d.frameWidth.load(std::memory_order_relaxed)) + " x " +
         std::to_string(d.frameHeight.load(std::memory_order_relaxed)) + ", frame ";
  out += d.hasFrame.load(std::memory_order_relaxed)
             ? "at " + Hex(d.frame.load(std::memory_order_relaxed))
             : std::string("none");
  return out + "\n";
}

// Lists up to `count` instructions, each starting where the one before ended: from 0x100 with
// lengths 2 and 4, the rows are 0x100, 0x102 and 0x106. The arrow appears only if a row starts
// exactly at the PC, so a start address inside an instruction can miss it.
std::string FormatDisassembly(uint32_t address, unsigned count) {
  std::string out;
  const uint32_t pc = DebugPC();
  // Kept in 64 bits so that stepping past 0xFFFFFFFF does not wrap to 0 and go on from there.
  uint64_t a = address;
  for (unsigned i = 0; i < count && a <= uint64_t{gMachine.limit} + kGuardBytes - 1; ++i) {
    const as::DisLine l = Decode(uint32_t(a));
    out += (a == pc ? "=> " : "   ") + Where(uint32_t(a)) + ": " + l.text;
    if (DebugCodeChanged(uint32_t(a))) out += std::string("  ; ") + kChanged;
    out += "\n";
    // A decoded length of 0 still advances by one byte, so the listing moves on.
    a += l.length ? l.length : 1;
  }
  return out;
}

std::string FormatExamine(uint32_t address, unsigned count, unsigned unit, std::string& error) {
  std::vector<uint8_t> bytes;
  // The whole range is read before anything is formatted, so a failure gives an error and an empty
  // result, not part of a dump.
  if (!DebugReadMemory(address, count * unit, bytes)) {
    error = "cannot read " + std::to_string(count * unit) + " bytes at " + Hex(address);
    return "";
  }
  std::string out;
  // Rows hold 16 bytes for units of 8, 4 and 2, and 8 bytes for single bytes.
  const unsigned perLine = unit == 8 ? 2 : unit == 4 ? 4 : 8;
  for (unsigned i = 0; i < count; ++i) {
    if (i % perLine == 0) out += (i ? "\n" : "") + Where(address + i * unit) + ":";
    uint64_t v = 0;
    // Units are little-endian, whatever the host's byte order: the bytes 78 56 34 12 with unit 4
    // print as 0x12345678.
    for (unsigned k = 0; k < unit; ++k) v |= uint64_t{bytes[i * unit + k]} << (8 * k);
    char b[24];
    std::snprintf(b, sizeof b, " 0x%0*llX", int(unit * 2), static_cast<unsigned long long>(v));
    out += b;
  }
  return out + "\n";
}

std::string FormatString(uint32_t address, unsigned count, std::string& error) {
  std::string out;
  uint64_t a = address;
  for (unsigned n = 0; n < count; ++n) {
    std::vector<uint8_t> byte;
    // Tests the first byte before opening a quote. An unreadable address is an error only for the
    // first string; after that it just ends the listing.
    if (!DebugReadMemory(uint32_t(a), 1, byte)) {
      if (n == 0) error = "cannot read at " + Hex(uint32_t(a));
      break;
    }
    std::string text;
    const uint64_t start = a;
    bool ended = false;
    // Up to 200 characters a string, as printable text with C escapes.
    while (text.size() < 200 && DebugReadMemory(uint32_t(a), 1, byte)) {
      // Moves past the zero byte as well, so the next string starts right after the terminator.
      ++a;
      const uint8_t c = byte[0];
      if (c == 0) {
        ended = true;
        break;
      }
      if (c == '"' || c == '\\') {
        text += '\\';
        text += char(c);
      } else if (c >= 0x20 && c < 0x7F) {
        text += char(c);
      } else {
        char esc[8];
        // Always two hex digits. The four characters count towards the 200, so a text of 199 that
        // ends in an escape reaches 203.
        std::snprintf(esc, sizeof esc, "\\x%02x", c);
        text += esc;
      }
    }
    // The dots mark a string that was cut at the length limit or by an unreadable byte. After a
    // cut by length, the next round continues with the rest of the same string.
    out += Where(uint32_t(start)) + ": \"" + text + (ended ? "\"" : "\"...") + "\n";
    // Beyond the 32-bit range the next start would be narrowed to a low address, so the listing
    // ends here.
    if (a > 0xFFFFFFFFull) break;
  }
  return out;
}

// Without an address the line at the PC is listed.
std::string FormatList(std::optional<uint32_t> address, std::string& error) {
  const LineEntry* e = DebugLine(address.value_or(DebugPC()));
  if (!e) {
    error = gDebug.symbols.lines.empty() ? "no line table (no symbol file)"
                                         : "no source line at " + Hex(address.value_or(DebugPC()));
    return "";
  }
  // Sources are named as the assembler was given them: from the current directory, else from
  // the symbol file's.
  std::ifstream in(e->file);
  if (!in && !gDebug.symbols.path.empty()) {
    const std::filesystem::path beside =
        std::filesystem::path(gDebug.symbols.path).parent_path() / e->file;
    // A successful open clears the failure state left by the first attempt, so the test below
    // judges this file. An absolute name replaces the parent path when joined, so the same file is
    // tried again.
    in.open(beside);
  }
  if (!in) {
    error = "cannot read " + e->file;
    return "";
  }
  std::string out, text;
  const int first = std::max(1, e->line - 5), last = e->line + 4;
  for (int n = 1; std::getline(in, text) && n <= last; ++n) {
    if (n < first) continue;
    char num[24];
    std::snprintf(num, sizeof num, "%s%-5d ", n == e->line ? "=> " : "   ", n);
    out += num + text + "\n";
  }
  const uint32_t at = address.value_or(DebugPC());
  if (DebugCodeChanged(at))
    out += "(the instruction at " + Hex(at) + " was " + kChanged +
           ": this line no longer describes it)\n";
  return out;
}

std::vector<Frame> DebugBacktrace(unsigned maxFrames) {
  std::vector<Frame> out;
  if (!gDebug.loaded) return out;
  // At a fault the innermost frame is the faulting instruction, wherever it left the PC.
  const bool fault = gDebug.exited && gDebug.lastExit.kind == ExitKind::Fault;
  // The innermost frame has no return address on the stack, hence the 0. It is added before
  // `maxFrames` is tested.
  out.push_back({DebugPC(), 0, fault ? gDebug.lastExit.at : DebugPC()});
  // The stack grows upwards from the initial stack pointer: walk down from S0 to it and keep
  // each word that follows a call (or a trap into a handler) of its own length.
  const uint32_t base = Load32(gMachine.header + 20);
  const uint64_t size = uint64_t{gMachine.limit} + kBufferSlack;
  for (uint64_t at = gMachine.S[kSP]; at > base && at + 4 <= size && out.size() < maxFrames;
       at -= 4) {
    // Judged by its value alone: a data word that happens to point just after a call is listed as
    // a frame too.
    const uint32_t ret = Load32(gMachine.memory + at);
    for (const uint32_t length : {2u, 4u, 6u}) {
      // Rules out a subtraction below 0 and an opcode read past the limit.
      if (ret < length || ret > gMachine.limit) continue;
      // The opcode is the second byte of an instruction. For a return address of 0x126 and length
      // 4, the call would start at 0x122 and its opcode lie at 0x123; it counts only if that
      // opcode really has length 4.
      const uint8_t op = gMachine.memory[ret - length + 1];
      if (OpLength(op) == length && policy::IsCall(op)) {
        out.push_back({ret, uint32_t(at), ret - length});
        break;
      }
    }
  }
  return out;
}

std::string FormatBacktrace() {
  std::string out;
  const std::vector<Frame> frames = DebugBacktrace();
  for (size_t i = 0; i < frames.size(); ++i) {
    // The address of the call itself, not the one it returns to, so the label and source line are
    // those of the call even when it ends its line.
    const uint32_t pc = frames[i].call;
    out += "#" + std::to_string(i) + "  " + Where(pc);
    const std::string source = SourceOf(pc);
    if (!source.empty()) out += " " + source;
    out += "\n";
  }
  return out;
}

// Gives tightly packed rows of three bytes a pixel: red, green, blue. Width and height are set
// even when the result is false; `rgb` is then left untouched.
bool DebugFrameRgb(int& width, int& height, std::vector<uint8_t>& rgb) {
  width = gDisplay.frameWidth.load(std::memory_order_relaxed);
  height = gDisplay.frameHeight.load(std::memory_order_relaxed);
  if (!gDebug.loaded || width <= 0 || height <= 0) return false;
  const size_t pixels = size_t(width) * size_t(height);
  std::vector<uint32_t> argb(pixels);
  // The fourth argument is the row length in bytes, four to a pixel.
  ConvertFrame(gMachine, gDisplay, argb.data(), size_t(width) * 4, width, height);
  rgb.resize(pixels * 3);
  for (size_t i = 0; i < pixels; ++i) {
    // The top byte is dropped: 0xFF102030 becomes 10 20 30.
    rgb[3 * i] = static_cast<uint8_t>(argb[i] >> 16);
    rgb[3 * i + 1] = static_cast<uint8_t>(argb[i] >> 8);
    rgb[3 * i + 2] = static_cast<uint8_t>(argb[i]);
  }
  return true;
}

}  // namespace zek::debug
