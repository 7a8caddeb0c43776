// Expressions over the stopped machine: the assembler's expression syntax, whose names are the
// image's symbols and the registers, with one comparison allowed at the top.
#pragma once

#include <cstdint>
#include <string>

#include "asm/expr.h"

namespace zek::debug {

struct Condition {
  as::Expr left, right;
  int compare = 0;  // 0 none, else one of the kCompare values in evaluate.cpp
};

bool ParseCondition(const std::string& text, Condition& out, std::string& error);
bool EvaluateCondition(const Condition& c, uint32_t& value, std::string& error);

// The register a name denotes: r0..r15, s0..s15, x0..x15 (any case), pc (S2) and sp (S0). False
// when the name is none of them.
bool RegisterName(const std::string& name, char& bank, unsigned& index);

}  // namespace zek::debug
