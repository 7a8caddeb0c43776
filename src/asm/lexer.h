// Tokens of one assembly source line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zek::as {

enum class Tok : uint8_t {
  Ident,   // names, mnemonics with their suffixes (jr.nz), directives (.word), local labels (.loop)
  Number,  // decimal, 0x, 0b or a character literal; `bad` when the digits do not parse
  String,  // "..." with escapes decoded into text
  Punct,   // one of , : [ ] ( ) + - * / % << >> & | ^ ~ $ = < > <= >= == != && ||
  End,
};

struct Token {
  Tok kind = Tok::End;
  std::string text;   // identifier, punctuation or decoded string; the raw digits for a number
  int64_t value = 0;  // numbers and character literals
  bool bad = false;   // a number whose digits do not parse
  int col = 1;        // 1-based column of the first character
};

struct LexError {
  int col;
  std::string message;
};

// Splits `line` into tokens up to a ';' comment. The last token is always Tok::End. Returns false
// (with `error` set) on an unterminated string or character literal or a stray character.
bool LexLine(std::string_view line, std::vector<Token>& out, LexError& error);

}  // namespace zek::as
