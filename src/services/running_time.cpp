// The running-time text of the final report.
#include "services/running_time.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zek {

namespace {

constexpr int kSignificant = 5;

std::string FixedTwoDecimals(const std::string& integer, const std::string& fraction,
                             char separator) {
  std::string text = integer.empty() ? "0" : integer;
  text += separator;
  text += (fraction + "00").substr(0, 2);
  return text;
}

}  // namespace

std::string FormatRunningTime(double seconds, char decimalSeparator) {
  if (!std::isfinite(seconds)) seconds = 0;
  const bool negative = seconds < 0;
  const double e = std::fabs(seconds);
  std::string text;
  char buf[64];
  if (e < 1000) {
    // Two decimals are at most five significant digits here.
    std::snprintf(buf, sizeof buf, "%.2f", e);
    const std::string s = buf;
    const size_t dot = s.find('.');
    text = FixedTwoDecimals(s.substr(0, dot), s.substr(dot + 1), decimalSeparator);
  } else {
    // Five significant digits: d.dddde+x, correctly rounded by the C library.
    std::snprintf(buf, sizeof buf, "%.*e", kSignificant - 1, e);
    const std::string s = buf;
    const std::string digits = s.substr(0, 1) + s.substr(2, kSignificant - 1);
    const int exponent = std::atoi(s.c_str() + s.find('e') + 1);
    if (exponent < kSignificant) {
      const auto split = static_cast<size_t>(exponent + 1);
      text = FixedTwoDecimals(digits.substr(0, split), digits.substr(split), decimalSeparator);
    } else {
      std::string rest = digits.substr(1);
      while (!rest.empty() && rest.back() == '0') rest.pop_back();
      text = digits.substr(0, 1);
      if (!rest.empty()) text += decimalSeparator + rest;
      text += "E" + std::to_string(exponent);
    }
  }
  // A value that rounds to zero carries no sign.
  if (negative && text.find_first_of("123456789") != std::string::npos) text = "-" + text;
  return text;
}

}  // namespace zek
