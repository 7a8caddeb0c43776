// The texts of the desktop host: the running-time report and the errors.
#pragma once

#include <string>

namespace zek::shell {

inline constexpr char kTitle[] = "Zekora";
inline constexpr char kReportCaption[] = "Running time";
inline constexpr char kOutOfMemoryText[] = "Not enough memory for the machine.";

// The decimal separator of the C library's current numeric locale; "." when it has none.
std::string LocaleDecimalSeparator();

// "<seconds> sec." with `separator` between the integer digits and the decimals.
std::string RunningTimeText(double seconds, const std::string& separator);

}  // namespace zek::shell
