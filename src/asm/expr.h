// Expressions of the assembly language: parsed into a small tree per operand, evaluated once per
// pass against the symbol table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "asm/lexer.h"

namespace zek::as {

enum class ExprOp : uint8_t {
  Num,
  Sym,
  Here,
  Neg,
  Not,
  Add,
  Sub,
  Mul,
  Div,
  Mod,
  Shl,
  Shr,
  And,
  Or,
  Xor,
  // comparisons (signed) and logic: 1 for true, 0 for false
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  LogicalAnd,
  LogicalOr,
};

struct ExprNode {
  ExprOp op = ExprOp::Num;
  int64_t value = 0;
  std::string name;  // Sym: the qualified symbol name
  int a = -1, b = -1;
  int col = 1;
};

struct Expr {
  std::vector<ExprNode> nodes;
  int root = -1;
  int col = 1;
  bool Empty() const { return root < 0; }
};

struct ExprError {
  int col;
  std::string message;
};

// Parses an expression from toks[pos] on, advancing pos. `qualify` turns a name as written into
// the symbol it names (local labels are prefixed by their scope).
bool ParseExpr(const std::vector<Token>& toks, size_t& pos, Expr& out, ExprError& error,
               const std::function<std::string(const std::string&)>& qualify);

struct EvalContext {
  // Returns true and sets the value when the symbol is defined (in this pass or the last one).
  std::function<bool(const std::string&, int64_t&)> lookup;
  int64_t here = 0;    // value of $: the address of the current statement
  bool final = false;  // report undefined symbols and arithmetic errors
};

struct Value {
  bool known = false;
  int64_t v = 0;
};

// Evaluates e. Unknown symbols give an unknown value (and an error in the final pass).
Value Eval(const Expr& e, const EvalContext& ctx, std::vector<ExprError>& errors);

}  // namespace zek::as
