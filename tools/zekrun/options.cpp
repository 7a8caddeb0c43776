// Reading zekrun's command line, shared by the native runner and the one for node.
#include "options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zek::run {

bool ParseTimeout(const std::string& text, double& seconds) {
  const size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  const auto digits = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (whole.empty() || !digits(whole) || !digits(fraction)) return false;
  if (point != std::string::npos && fraction.empty()) return false;
  seconds = std::strtod(text.c_str(), nullptr);
  return std::isfinite(seconds) && seconds <= kMaxTimeout;
}

bool ParseCount(const std::string& text, uint64_t max, uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  if (v > max) return false;
  value = v;
  return true;
}

}  // namespace zek::run
