// Choice of an encoding for one instruction statement: mnemonic and operand shapes pick the
// opcode from the opcode table, operand values pick the shortest form that holds them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "asm/expr.h"
#include "asm/syntax.h"

namespace zek::as {

struct Encoded {
  uint8_t opcode = 0;
  uint8_t operand = 0;
  uint32_t imm = 0;
  uint32_t length = 2;
};

// True for every mnemonic of the language (lower case, without suffixes).
bool IsMnemonic(const std::string& op);

// Encodes `st` at address `pc`. `values` holds one value per operand (the displacement of a
// memory operand, 0 for a register); unknown values are assumed to fit the shortest form. The
// result is at least `minLength` bytes long where the instruction has a choice of forms. On
// failure `error` tells why and where.
bool EncodeInstruction(const Statement& st, const std::vector<Value>& values, uint32_t pc,
                       uint32_t minLength, Encoded& out, ParseError& error);

}  // namespace zek::as
