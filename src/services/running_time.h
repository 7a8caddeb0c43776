// The running-time text: elapsed seconds rounded to two decimals and at most five significant
// digits, fixed notation below 100,000 seconds, scientific ("1.2346E5") from there on.
#pragma once

#include <string>

namespace zek {

// Without the " sec." suffix; decimalSeparator is the user's locale separator.
std::string FormatRunningTime(double seconds, char decimalSeparator);

}  // namespace zek
