// Reading and writing input scripts.
#include "services/input_script.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zek {

namespace {

// Converts input events to and from lines of text. LoadInputScript reads a file whole and hands it
// to ParseInputScript, which strips comments, splits each line into words, checks the slot order
// and lets ParseEvent fill in the kind and operands. FormatInputEvent goes the other way and picks
// spellings that the parser maps back to the same codes. Both directions share the key name table,
// so a name added there is read and written alike. Errors travel as text, and the first bad line
// ends the parse.
struct KeyName {
  const char* name;
  uint32_t code;
};

// clang-format off
constexpr KeyName kKeyNames[] = {
  {"backspace", kKeyBackspace}, {"tab", kKeyTab},       {"enter", kKeyEnter},
  {"escape", kKeyEscape},       {"space", kKeySpace},   {"delete", kKeyDelete},
  {"up", kKeyUp},               {"down", kKeyDown},     {"left", kKeyLeft},
  {"right", kKeyRight},         {"home", kKeyHome},     {"end", kKeyEnd},
  {"pageup", kKeyPageUp},       {"pagedown", kKeyPageDown}, {"insert", kKeyInsert},
  {"shift", kKeyShift},         {"ctrl", kKeyCtrl},     {"alt", kKeyAlt},
};
// clang-format on

struct EventName {
  const char* name;
  uint32_t kind;
  // Words expected after the event name; ParseEvent compares the count before it reads w[2] or
  // w[3].
  int operands;
};

constexpr EventName kEventNames[] = {
    {"key-down", kEvKeyDown, 1},
    {"key-up", kEvKeyUp, 1},
    {"char", kEvChar, 1},
    {"pointer", kEvPointer, 2},
    {"button-down", kEvButtonDown, 1},
    {"button-up", kEvButtonUp, 1},
    {"focus-lost", kEvFocusLost, 0},
};

// The number must fill the whole text, so 12x fails, as do overflow and a leading plus sign. v may
// have changed even when the result is false.
bool ParseInt(std::string_view text, int64_t lo, int64_t hi, int64_t& v) {
  if (text.empty()) return false;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && v >= lo && v <= hi;
}

// One UTF-8 encoded code point making up the whole text.
std::optional<uint32_t> SingleCodePoint(std::string_view t) {
  if (t.empty()) return std::nullopt;
  const auto b = static_cast<unsigned char>(t[0]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || t.size() != n) return std::nullopt;
  // The mask keeps the lead byte's payload bits: for the bytes C3 A9, n is 2, C3 & 1F gives 3, and
  // the loop's 3 << 6 | 29 gives E9 (all hex).
  uint32_t cp = n == 1 ? uint32_t{b} : b & (0x7Fu >> n);
  for (size_t i = 1; i < n; ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if ((c >> 6) != 2) return std::nullopt;
    cp = cp << 6 | (c & 0x3F);
  }
  // The smallest code point for each length, indexed by n, so a form longer than needed is
  // refused: C0 80 decodes to 0, which is below 0x80.
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return std::nullopt;
  return cp;
}

std::optional<uint32_t> CharFromText(std::string_view t) {
  // The size test leaves a lone U to SingleCodePoint as an ordinary character; U+ without digits
  // goes there too and fails for its length.
  if (t.size() > 2 && (t[0] == 'U' || t[0] == 'u') && t[1] == '+') {
    const std::string_view hex = t.substr(2);
    uint32_t cp = 0;
    const auto r = std::from_chars(hex.data(), hex.data() + hex.size(), cp, 16);
    if (r.ec != std::errc() || r.ptr != hex.data() + hex.size() || hex.size() > 6 ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
      return std::nullopt;
    return cp;
  }
  return SingleCodePoint(t);
}

// The words are views into the line, so its text must outlive them. A carriage return separates
// words like a space, which lets files with CRLF line ends parse.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// The event of one line's words after the slot; empty text when sound, else what is wrong.
std::string ParseEvent(const std::vector<std::string_view>& w, InputEvent& e) {
  const EventName* kind = nullptr;
  for (const EventName& n : kEventNames) {
    if (w[1] == n.name) kind = &n;
  }
  if (!kind) return "unknown event '" + std::string(w[1]) + "'";
  if (static_cast<int>(w.size()) - 2 != kind->operands)
    return "'" + std::string(w[1]) + "' takes " + std::to_string(kind->operands) + " operand" +
           (kind->operands == 1 ? "" : "s");
  e.kind = kind->kind;
  int64_t v = 0;
  switch (e.kind) {
    case kEvKeyDown:
    case kEvKeyUp: {
      const auto key = KeyFromText(w[2]);
      if (!key) return "'" + std::string(w[2]) + "' is not a key";
      e.a = *key;
      return "";
    }
    case kEvChar: {
      const auto cp = CharFromText(w[2]);
      if (!cp) return "'" + std::string(w[2]) + "' is not one character or U+XXXX";
      e.a = *cp;
      return "";
    }
    case kEvPointer:
      for (size_t i = 0; i < 2; ++i) {
        // A coordinate of -1 is stored as 0xFFFFFFFF; Arrive casts it back to signed to recognise
        // a pointer outside the frame.
        if (!ParseInt(w[2 + i], -1, 4095, v))
          return "'" + std::string(w[2 + i]) + "' is not a coordinate from -1 to 4095";
        (i ? e.b : e.a) = static_cast<uint32_t>(static_cast<int32_t>(v));
      }
      return "";
    case kEvButtonDown:
    case kEvButtonUp:
      if (!ParseInt(w[2], 1, kMaxButton, v))
        return "'" + std::string(w[2]) + "' is not a button from 1 to " +
               std::to_string(kMaxButton);
      e.a = static_cast<uint32_t>(v);
      return "";
    default: return "";
  }
}

}  // namespace

std::optional<uint32_t> KeyFromText(std::string_view t) {
  // A single digit is the key with that character: 5 means code 53, and code 5 has to be written
  // 05.
  if (t.size() == 1) {
    const auto c = static_cast<unsigned char>(t[0]);
    if (c <= 32 || c >= 127) return std::nullopt;
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;  // the unshifted key
  }
  for (const KeyName& k : kKeyNames) {
    if (t == k.name) return k.code;
  }
  if (t.size() >= 2 && (t[0] == 'f' || t[0] == 'F')) {
    int64_t n = 0;
    // f1 gives 0x91 and f11 gives 0x9B. The zero test refuses f01; f12 is out of range here, fails
    // as a decimal code below and so names no key.
    if (ParseInt(t.substr(1), 1, 11, n) && t[1] != '0')
      return kKeyF1 + static_cast<uint32_t>(n - 1);
  }
  int64_t code = 0;
  if (ParseInt(t, 0, kKeyCodes - 1, code)) return static_cast<uint32_t>(code);
  return std::nullopt;
}

bool ParseInputScript(std::string_view text, std::vector<InputEvent>& events, std::string& error) {
  events.clear();
  int number = 0;
  uint64_t previous = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    // Cut before the words are split, so # cannot stand as an operand; FormatInputEvent writes it
    // as 35 for a key and U+0023 for a character.
    line = line.substr(0, line.find('#'));
    const std::vector<std::string_view> w = Words(line);
    if (w.empty()) continue;
    const auto fail = [&](const std::string& what) {
      error = "line " + std::to_string(number) + ": " + what;
      events.clear();
      return false;
    };
    int64_t slot = 0;
    if (!ParseInt(w[0], 0, INT64_MAX, slot))
      return fail("'" + std::string(w[0]) + "' is not a frame slot");
    // Equal slots pass. TakeInput stops at the first event whose slot is still ahead, so an
    // earlier slot placed behind it would be held back.
    if (static_cast<uint64_t>(slot) < previous)
      return fail("slot " + std::to_string(slot) + " is before the previous line's " +
                  std::to_string(previous));
    if (w.size() < 2) return fail("an event must follow the slot");
    InputEvent e;
    e.slot = static_cast<uint64_t>(slot);
    const std::string why = ParseEvent(w, e);
    if (!why.empty()) return fail(why);
    previous = e.slot;
    events.push_back(e);
  }
  return true;
}

bool LoadInputScript(const std::string& path, std::vector<InputEvent>& events, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  // An empty file sets the fail bit on text, not on in, and parses as a script with no events.
  text << in.rdbuf();
  if (in.bad()) {
    error = "read error";
    return false;
  }
  return ParseInputScript(text.str(), events, error);
}

std::string FormatInputEvent(const InputEvent& e) {
  std::string out = std::to_string(e.slot) + " ";
  const auto key = [](uint32_t code) -> std::string {
    for (const KeyName& k : kKeyNames) {
      if (k.code == code) return k.name;
    }
    if (code >= kKeyF1 && code < kKeyF1 + 11) return "f" + std::to_string(code - kKeyF1 + 1);
    // Characters left out here get the decimal form: # would start a comment, and a capital would
    // be read back as the small letter, so code 65 is written 65, not A.
    if (code > 32 && code < 127 && code != '#' && !(code >= 'A' && code <= 'Z'))
      return std::string(1, static_cast<char>(code));
    char buf[8];
    // At least two digits, because code 5 written as 5 would be read back as code 53.
    std::snprintf(buf, sizeof buf, "%02u", code);
    return buf;
  };
  switch (e.kind) {
    case kEvKeyDown: return out + "key-down " + key(e.a);
    case kEvKeyUp: return out + "key-up " + key(e.a);
    case kEvChar: {
      // A space would be lost when the line is split into words, so it is written U+0020.
      if (e.a > 32 && e.a < 127 && e.a != '#') return out + "char " + static_cast<char>(e.a);
      char buf[16];
      std::snprintf(buf, sizeof buf, "U+%04X", e.a);
      return out + "char " + buf;
    }
    case kEvPointer:
      return out + "pointer " + std::to_string(static_cast<int32_t>(e.a)) + " " +
             std::to_string(static_cast<int32_t>(e.b));
    case kEvButtonDown: return out + "button-down " + std::to_string(e.a);
    case kEvButtonUp: return out + "button-up " + std::to_string(e.a);
    case kEvFocusLost: return out + "focus-lost";
    default: return out + "# unknown event";
  }
}

}  // namespace zek
