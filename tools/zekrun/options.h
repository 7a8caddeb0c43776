// What zekrun's command line names, read the same way by the native runner and the one for
// node: numbers in decimal only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outputs.h"

namespace zek::run {

inline constexpr double kMaxTimeout = 1e7;  // seconds

// Seconds from 0 to kMaxTimeout written in decimal, digits with an optional fraction ("2",
// "0.5"); signs, exponents, hex, nan, infinities and trailing text are refused.
bool ParseTimeout(const std::string& text, double& seconds);

// A whole number in decimal digits only, at most `max`; signs, hex and overflow are refused.
bool ParseCount(const std::string& text, uint64_t max, uint64_t& value);

}  // namespace zek::run
