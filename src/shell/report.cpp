// The running-time report's text.
#include "shell/report.h"

#include <clocale>

#include "services/running_time.h"

namespace zek::shell {

std::string LocaleDecimalSeparator() {
  const std::lconv* conv = std::localeconv();
  if (!conv || !conv->decimal_point || conv->decimal_point[0] == '\0') return ".";
  return conv->decimal_point;
}

std::string RunningTimeText(double seconds, const std::string& separator) {
  // Formatted with '.', which is then replaced: some locales' separators take several bytes.
  std::string text = FormatRunningTime(seconds, '.');
  const size_t at = text.find('.');
  if (at != std::string::npos) text.replace(at, 1, separator);
  return text + " sec.";
}

}  // namespace zek::shell
