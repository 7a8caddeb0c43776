// The running-time report's text: rounding, notation, the user's separator and the suffix.
#include <gtest/gtest.h>

#include <string>

#include "shell/report.h"

namespace zek::shell {
namespace {

struct TextCase {
  double seconds;
  const char* point;  // with '.' as separator
  const char* comma;  // with ',' as separator
};

// clang-format off
const TextCase kCases[] = {
  {0.004,       "0.00 sec.",     "0,00 sec."},
  {3.14159,     "3.14 sec.",     "3,14 sec."},
  {12.3456,     "12.35 sec.",    "12,35 sec."},
  {1234.567,    "1234.60 sec.",  "1234,60 sec."},
  {12345.678,   "12346.00 sec.", "12346,00 sec."},
  {99999.996,   "1E5 sec.",      "1E5 sec."},
  {123456.7,    "1.2346E5 sec.", "1,2346E5 sec."},
  {-3.14159,    "-3.14 sec.",    "-3,14 sec."},
  {-123456.7,   "-1.2346E5 sec.", "-1,2346E5 sec."},
};
// clang-format on

TEST(RunningTimeText, TableWithPointAndCommaSeparators) {
  for (const TextCase& c : kCases) {
    EXPECT_EQ(RunningTimeText(c.seconds, "."), c.point) << c.seconds;
    EXPECT_EQ(RunningTimeText(c.seconds, ","), c.comma) << c.seconds;
  }
}

TEST(RunningTimeText, SeparatorOfSeveralBytesIsKeptWhole) {
  // U+066B ARABIC DECIMAL SEPARATOR, as some locales' decimal_point holds it.
  EXPECT_EQ(RunningTimeText(3.14159, "\xD9\xAB"),
            "3\xD9\xAB"
            "14 sec.");
  EXPECT_EQ(RunningTimeText(123456.7, "\xD9\xAB"),
            "1\xD9\xAB"
            "2346E5 sec.");
}

TEST(RunningTimeText, LocaleSeparatorOfTheCLocaleIsAPoint) {
  EXPECT_EQ(LocaleDecimalSeparator(), ".");
}

}  // namespace
}  // namespace zek::shell
