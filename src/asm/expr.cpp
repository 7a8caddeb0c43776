/*
 * Turns tokens into a flat list of nodes by precedence climbing and computes the value in one
 * forward walk over that list. Nodes refer to their operands by index, and an operand is stored
 * before the node that uses it. Parsing stops at the first error, while evaluation collects its
 * errors and goes on. An unknown operand makes the result unknown, so a symbol defined further
 * down can be settled in a later pass.
 */
#include "asm/expr.h"

namespace zek::as {

namespace {

// Works directly on the caller's position, tree and error. After a failure, pos and the node list
// stay where the parse stopped.
struct Parser {
  const std::vector<Token>& toks;
  size_t& pos;
  Expr& e;
  ExprError& error;
  const std::function<std::string(const std::string&)>& qualify;
  int depth = 0;  // nesting, bounded so that a hostile line cannot exhaust the stack

  // There is no bounds check: the token list must finish with an End token. Neither Primary nor
  // Binary steps past one.
  const Token& Peek() const { return toks[pos]; }
  bool IsPunct(const char* p) const { return Peek().kind == Tok::Punct && Peek().text == p; }

  // Returns an index, not a pointer, because growing the vector can move the nodes.
  int Add(ExprNode n) {
    e.nodes.push_back(std::move(n));
    return static_cast<int>(e.nodes.size()) - 1;
  }

  bool Fail(int col, std::string message) {
    error = {col, std::move(message)};
    return false;
  }

  bool Primary(int& out) {
    const Token& t = Peek();
    // Parentheses and unary operators recurse through here, and the 201st open level is refused.
    // Leave takes the level off again on the returns below.
    if (++depth > 200) return Fail(t.col, "expression nested too deeply");
    struct Leave {
      int& d;
      ~Leave() { --d; }
    } leave{depth};
    if (t.kind == Tok::Number) {
      if (t.bad) return Fail(t.col, "bad number '" + t.text + "'");
      ++pos;
      out = Add({ExprOp::Num, t.value, {}, -1, -1, t.col});
      return true;
    }
    if (t.kind == Tok::Ident) {
      ++pos;
      out = Add({ExprOp::Sym, 0, qualify(t.text), -1, -1, t.col});
      return true;
    }
    if (t.kind == Tok::Punct) {
      if (t.text == "$") {
        ++pos;
        out = Add({ExprOp::Here, 0, {}, -1, -1, t.col});
        return true;
      }
      if (t.text == "(") {
        ++pos;
        // Inside parentheses the lowest level is allowed again. The parentheses themselves add no
        // node, since the tree's shape already holds the grouping.
        if (!Binary(0, out)) return false;
        if (!IsPunct(")")) return Fail(Peek().col, "expected ')'");
        ++pos;
        return true;
      }
      if (t.text == "-" || t.text == "~" || t.text == "+") {
        ++pos;
        int a;
        // The operand is a Primary, so a unary operator binds tighter than any binary one: -2 * 3
        // is (-2) * 3.
        if (!Primary(a)) return false;
        if (t.text == "+") {
          out = a;
          return true;
        }
        out = Add({t.text == "-" ? ExprOp::Neg : ExprOp::Not, 0, {}, a, -1, t.col});
        return true;
      }
    }
    if (t.kind == Tok::End) return Fail(t.col, "expected an expression");
    return Fail(t.col, "expected an expression, found '" + t.text + "'");
  }

  // Precedence climbing; levels as in C: || && | ^ & == != < <= > >= << >> + - * / %.
  static int Level(const std::string& p, ExprOp& op) {
    // clang-format off
    static const struct { const char* text; ExprOp op; int level; } kOps[] = {
      {"||", ExprOp::LogicalOr, 1}, {"&&", ExprOp::LogicalAnd, 2},
      {"|", ExprOp::Or, 3},  {"^", ExprOp::Xor, 4}, {"&", ExprOp::And, 5},
      {"==", ExprOp::Eq, 6}, {"!=", ExprOp::Ne, 6},
      {"<", ExprOp::Lt, 7}, {"<=", ExprOp::Le, 7}, {">", ExprOp::Gt, 7}, {">=", ExprOp::Ge, 7},
      {"<<", ExprOp::Shl, 8}, {">>", ExprOp::Shr, 8},
      {"+", ExprOp::Add, 9}, {"-", ExprOp::Sub, 9},
      {"*", ExprOp::Mul, 10}, {"/", ExprOp::Div, 10}, {"%", ExprOp::Mod, 10},
    };
    // clang-format on
    for (const auto& o : kOps) {
      if (p == o.text) {
        op = o.op;
        return o.level;
      }
    }
    return -1;
  }

  // Parses operators of minLevel and above, gathering the result in out. For 10 - 4 - 3 the right
  // side is parsed at level 10, stops at the second minus, and the loop builds (10 - 4) - 3 = 3.
  // For 2 + 3 * 4 the right side takes 3 * 4 whole.
  bool Binary(int minLevel, int& out) {
    if (!Primary(out)) return false;
    for (;;) {
      const Token& t = Peek();
      ExprOp op;
      int level = t.kind == Tok::Punct ? Level(t.text, op) : -1;
      if (level < 0 || level < minLevel) return true;
      ++pos;
      int rhs;
      if (!Binary(level + 1, rhs)) return false;
      out = Add({op, 0, {}, out, rhs, t.col});
    }
  }
};

// Sums, products and negations are computed unsigned and converted back here, because signed
// overflow is undefined in C++.
int64_t Wrap(uint64_t v) {
  return static_cast<int64_t>(v);
}

}  // namespace

bool ParseExpr(const std::vector<Token>& toks, size_t& pos, Expr& out, ExprError& error,
               const std::function<std::string(const std::string&)>& qualify) {
  out = Expr{};
  out.col = toks[pos].col;
  Parser p{toks, pos, out, error, qualify};
  int root;
  if (!p.Binary(0, root)) return false;
  // Set only on success, so a failed parse leaves Empty() true.
  out.root = root;
  return true;
}

namespace {

// One node from the values of its operands, which precede it in the node list.
Value EvalNode(const ExprNode& n, const Value& a, const Value& b, const EvalContext& ctx,
               std::vector<ExprError>& errors) {
  switch (n.op) {
    case ExprOp::Num: return {true, n.value};
    case ExprOp::Here: return {true, ctx.here};
    case ExprOp::Sym: {
      int64_t v = 0;
      if (ctx.lookup(n.name, v)) return {true, v};
      // Before the final pass an undefined symbol is merely unknown, as its definition may still
      // follow.
      if (ctx.final) errors.push_back({n.col, "undefined symbol '" + n.name + "'"});
      return {false, 0};
    }
    case ExprOp::Neg: return {a.known, Wrap(0 - static_cast<uint64_t>(a.v))};
    case ExprOp::Not: return {a.known, ~a.v};
    default: break;
  }
  // Leaves and unary operators have returned by now. There is no short circuit: 0 && x is unknown
  // while x is.
  if (!a.known || !b.known) return {false, 0};
  const uint64_t x = static_cast<uint64_t>(a.v), y = static_cast<uint64_t>(b.v);
  switch (n.op) {
    case ExprOp::Add: return {true, Wrap(x + y)};
    case ExprOp::Sub: return {true, Wrap(x - y)};
    case ExprOp::Mul: return {true, Wrap(x * y)};
    case ExprOp::Div:
    case ExprOp::Mod:
      // INT64_MIN / -1 does not fit in 64 bits and is undefined for % as well, so it is refused
      // together with a zero divisor.
      if (b.v == 0 || (a.v == INT64_MIN && b.v == -1)) {
        if (ctx.final) errors.push_back({n.col, "division by zero"});
        return {false, 0};
      }
      // Division truncates toward zero: -7 / 2 is -3 and -7 % 2 is -1.
      return {true, n.op == ExprOp::Div ? a.v / b.v : a.v % b.v};
    case ExprOp::Shl:
    case ExprOp::Shr:
      if (b.v < 0 || b.v > 63) {
        if (ctx.final) errors.push_back({n.col, "shift count out of range"});
        return {false, 0};
      }
      // The left shift works on the unsigned copy; the right shift works on the signed value and
      // keeps the sign, so -8 >> 1 is -4.
      return {true, n.op == ExprOp::Shl ? Wrap(x << b.v) : a.v >> b.v};
    case ExprOp::And: return {true, a.v & b.v};
    case ExprOp::Or: return {true, a.v | b.v};
    case ExprOp::Xor: return {true, a.v ^ b.v};
    case ExprOp::Eq: return {true, a.v == b.v};
    case ExprOp::Ne: return {true, a.v != b.v};
    case ExprOp::Lt: return {true, a.v < b.v};
    case ExprOp::Le: return {true, a.v <= b.v};
    case ExprOp::Gt: return {true, a.v > b.v};
    case ExprOp::Ge: return {true, a.v >= b.v};
    case ExprOp::LogicalAnd: return {true, a.v != 0 && b.v != 0};
    case ExprOp::LogicalOr: return {true, a.v != 0 || b.v != 0};
    default: return {false, 0};
  }
}

}  // namespace

// The parser adds every node after its operands, so one walk in order evaluates the tree
// without recursion: a chain of 100,000 terms is as safe as a short one.
Value Eval(const Expr& e, const EvalContext& ctx, std::vector<ExprError>& errors) {
  // An absent expression is a known 0. Its root is -1, so it must not reach the indexing below.
  if (e.Empty()) return {true, 0};
  std::vector<Value> values(e.nodes.size());
  for (size_t i = 0; i < e.nodes.size(); ++i) {
    const ExprNode& n = e.nodes[i];
    // An operand index of -1 gives an unknown Value, which EvalNode does not look at for leaves.
    const Value a = n.a >= 0 ? values[static_cast<size_t>(n.a)] : Value{};
    const Value b = n.b >= 0 ? values[static_cast<size_t>(n.b)] : Value{};
    values[i] = EvalNode(n, a, b, ctx, errors);
  }
  return values[static_cast<size_t>(e.root)];
}

}  // namespace zek::as
