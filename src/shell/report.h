// The messages of the desktop host: the running-time report and the out-of-memory error.
#pragma once

#include <string>

namespace zek::shell {

inline constexpr char kReportCaption[] = "Running time";
inline constexpr char kOutOfMemoryText[] = "Not enough memory for the machine.";

// The user's decimal separator; call once at start, after setlocale(LC_ALL, "").
std::string LocaleDecimalSeparator();

// "<seconds> sec." with `separator` between the integer digits and the decimals.
std::string RunningTimeText(double seconds, const std::string& separator);

// A message box owned by the main window, an OK button only; returns when it was closed.
void ShowRunningTimeReport(const std::string& text);

// The error box, and the same text on stderr.
void ShowOutOfMemory();

// "Cannot start the machine: <why>" in an error box and on stderr.
void ShowStartFailure(const std::string& why);

}  // namespace zek::shell
