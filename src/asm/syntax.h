// One parsed source statement: an optional label, then an instruction or directive with its
// operands. Parsing happens once; the passes only evaluate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "asm/expr.h"
#include "asm/lexer.h"

namespace zek::as {

enum class OperandKind : uint8_t { Reg, Mem, Expr, String };

struct Operand {
  OperandKind kind = OperandKind::Expr;
  char bank = 'r';         // Reg: 'r', 's' or 'x'
  unsigned reg = 0;        // Reg: the number; Mem: the address register
  bool window2 = false;    // Mem: w2:[...]
  Expr expr;               // Expr: the value; Mem: the displacement (empty for none)
  std::string text;        // String: the decoded text; Expr of one token: the token as written
  bool badNumber = false;  // Expr: one token that looks like a number but does not parse
  int col = 1;
};

struct Statement {
  int file = 0;  // index into the assembler's file list
  int line = 0;
  int text = -1;       // index into the unit's expanded lines; -1: the file's own line
  int expansion = -1;  // the macro or .rept expansion that made it, -1 for none
  std::string label;   // qualified name, empty for none
  int labelCol = 1;
  std::string op;  // lower-case mnemonic or directive, without suffixes; empty for none
  std::vector<std::string> suffixes;  // the dot-separated parts after the mnemonic
  int opCol = 1;
  std::vector<Operand> operands;
  // Layout state carried between passes: the length chosen so far only grows, so that the
  // passes settle.
  uint32_t length = 0;
  bool bad = false;  // did not parse; skipped by the passes
};

struct ParseError {
  int col;
  std::string message;
};

// Register name: r0..r15, s0..s15, x0..x15 (any case). Returns 0 when `name` is no register,
// 1 for a valid one, -1 for a register-like name with a bad number (r16).
int ParseRegister(const std::string& name, char& bank, unsigned& reg);

// True for the directives of the language (lower case, with the dot).
bool IsDirective(const std::string& op);

// Parses the tokens of one line into `st`. `scope` is the current global label; a global label
// on this line replaces it. Errors are appended; the statement is still filled as far as it goes.
void ParseStatement(const std::vector<Token>& toks, std::string& scope, Statement& st,
                    std::vector<ParseError>& errors);

}  // namespace zek::as
