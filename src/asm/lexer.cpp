/*
 * Cuts one source line into tokens in a single pass from left to right. LexLine chooses the token
 * kind by the first character at the current position, hands digits to ParseNumber and quoted
 * characters to DecodeChar, and ends a good line with a Tok::End token. Digits that do not parse
 * only mark their token as bad, while a broken literal or stray character ends the line with an
 * error. No state is kept between lines.
 */
#include "asm/lexer.h"

#include <cctype>

namespace zek::as {

namespace {

// The two-character operators: << >> <= >= == != && ||.
bool IsPair(char a, char b) {
  static constexpr std::string_view kPairs[] = {"<<", ">>", "<=", ">=", "==", "!=", "&&", "||"};
  for (std::string_view p : kPairs)
    if (p[0] == a && p[1] == b) return true;
  return false;
}

// The dot counts as a letter here, so '.word', '.loop' and 'jr.nz' each come out as a single
// identifier.
bool IsIdentStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}
bool IsIdentChar(char c) {
  return IsIdentStart(c) || std::isdigit(static_cast<unsigned char>(c));
}

// Parses decimal, 0x hex or 0b binary digits, with single underscores allowed between two
// digits (0xFFFF_0000, not 12_ or 0x_1). Values above 2^40 are refused so that later
// arithmetic cannot overflow int64.
bool ParseNumber(std::string_view s, int64_t& value) {
  unsigned base = 10;
  // A bare '0x' is too short for this test, stays decimal and then fails on the 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
    base = 2;
    s.remove_prefix(2);
  }
  int64_t v = 0;
  bool any = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    if (ch == '_') {
      // `any` is still false right after a prefix, which refuses 0x_1. The other two tests refuse
      // a trailing and a doubled underscore.
      if (!any || i + 1 == s.size() || s[i + 1] == '_') return false;
      continue;
    }
    unsigned d;
    if (ch >= '0' && ch <= '9')
      d = static_cast<unsigned>(ch - '0');
    else if (ch >= 'a' && ch <= 'f')
      d = static_cast<unsigned>(ch - 'a' + 10);
    else if (ch >= 'A' && ch <= 'F')
      d = static_cast<unsigned>(ch - 'A' + 10);
    else
      return false;
    if (d >= base) return false;
    v = v * base + d;
    // Checked after every digit: v is at most 2^40 before the next step, so multiplying by 16 and
    // adding 15 stays far inside int64. 2^40 itself is accepted.
    if (v > (int64_t{1} << 40)) return false;
    any = true;
  }
  value = v;
  return any;
}

// Decodes one possibly escaped character at s[i]; advances i. False on a bad escape.
bool DecodeChar(std::string_view s, size_t& i, char& out) {
  // The caller guarantees i < s.size().
  char c = s[i++];
  if (c != '\\') {
    out = c;
    return true;
  }
  if (i >= s.size()) return false;
  char e = s[i++];
  switch (e) {
    case 'n': out = '\n'; return true;
    case 't': out = '\t'; return true;
    case 'r': out = '\r'; return true;
    case '0': out = '\0'; return true;
    case '\\': out = '\\'; return true;
    case '\'': out = '\''; return true;
    case '"': out = '"'; return true;
    // Takes one or two hex digits: \x41 gives 4 * 16 + 1 = 65, 'A', and in \x414 the last 4 is an
    // ordinary character. `h | 0x20` turns upper-case letters into lower case.
    case 'x': {
      int v = 0, n = 0;
      while (n < 2 && i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) {
        char h = s[i++];
        v = v * 16 +
            (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (h | 0x20) - 'a' + 10);
        ++n;
      }
      out = static_cast<char>(v);
      return n > 0;
    }
    default: return false;
  }
}

}  // namespace

bool LexLine(std::string_view line, std::vector<Token>& out, LexError& error) {
  out.clear();
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    int col = static_cast<int>(i) + 1;
    if (c == ';') break;
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    Token t;
    t.col = col;
    // The whole run of letters and digits is taken, so 12ab is one bad number and not 12 followed
    // by a name. A dot ends the run.
    if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t j = i;
      while (j < line.size() && IsIdentChar(line[j]) && line[j] != '.') ++j;
      t.kind = Tok::Number;
      t.text = std::string(line.substr(i, j - i));
      t.bad = !ParseNumber(t.text, t.value);
      i = j;
    } else if (IsIdentStart(c)) {
      size_t j = i;
      while (j < line.size() && IsIdentChar(line[j])) ++j;
      t.kind = Tok::Ident;
      t.text = std::string(line.substr(i, j - i));
      i = j;
    } else if (c == '"') {
      t.kind = Tok::String;
      size_t j = i + 1;
      bool closed = false;
      while (j < line.size()) {
        if (line[j] == '"') {
          closed = true;
          ++j;
          break;
        }
        char ch;
        if (!DecodeChar(line, j, ch)) {
          // DecodeChar has already moved j past the offending character, so the 0-based j equals
          // that character's 1-based column.
          error = {static_cast<int>(j), "bad escape sequence in string"};
          return false;
        }
        t.text.push_back(ch);
      }
      if (!closed) {
        error = {col, "unterminated string"};
        return false;
      }
      i = j;
    } else if (c == '\'') {
      size_t j = i + 1;
      char ch = 0;
      // DecodeChar must run before the closing quote is looked for, since it moves j past an
      // escape of any length.
      if (j >= line.size() || !DecodeChar(line, j, ch) || j >= line.size() || line[j] != '\'') {
        error = {col, "unterminated character literal"};
        return false;
      }
      t.kind = Tok::Number;
      // Going through unsigned char keeps the value in 0..255; a byte of 0xFF gives 255, not -1.
      t.value = static_cast<unsigned char>(ch);
      t.text = std::string(line.substr(i, j + 1 - i));
      i = j + 1;
    } else if (i + 1 < line.size() && IsPair(c, line[i + 1])) {
      // Pairs are tried before single characters, otherwise '<<' would become two '<' tokens.
      t.kind = Tok::Punct;
      t.text = std::string(line.substr(i, 2));
      i += 2;
    } else if (std::string_view(",:[]()+-*/%&|^~$=<>").find(c) != std::string_view::npos) {
      t.kind = Tok::Punct;
      t.text = std::string(1, c);
      ++i;
    } else {
      error = {col, std::string("unexpected character '") + c + "'"};
      return false;
    }
    out.push_back(std::move(t));
  }
  Token end;
  // End sits one past the last character of the line, even when a comment stopped the scan
  // earlier.
  end.col = static_cast<int>(line.size()) + 1;
  out.push_back(end);
  return true;
}

}  // namespace zek::as
