/*
 * Checks how FormatRunningTime turns seconds into text: its rounding, its switch to an exponent
 * and its decimal separator.
 */
#include <gtest/gtest.h>

#include "services/running_time.h"

namespace zek {
namespace {

TEST(RunningTime, RoundsToTwoDecimalsAndFiveSignificantDigits) {
  struct Case {
    double seconds;
    const char* text;
  };
  // clang-format off
  const Case cases[] = {
      {0.004,      "0.00"},
      {0,          "0.00"},
      {0.005001,   "0.01"},
      {3.14159,    "3.14"},
      {12.3456,    "12.35"},
      {999.996,    "1000.00"},
      {1234.567,   "1234.60"},
      {9999.996,   "10000.00"},
      {12345.678,  "12346.00"},
      {99999.4,    "99999.00"},
      {99999.996,  "1E5"},
      {123456.7,   "1.2346E5"},
      {120000,     "1.2E5"},
      {1.5e12,     "1.5E12"},
      {-2.5,       "-2.50"},
      {-0.001,     "0.00"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(FormatRunningTime(c.seconds, '.'), c.text) << c.seconds;
}

TEST(RunningTime, UsesTheGivenDecimalSeparator) {
  EXPECT_EQ(FormatRunningTime(3.14159, ','), "3,14");
  EXPECT_EQ(FormatRunningTime(1234.567, ','), "1234,60");
  EXPECT_EQ(FormatRunningTime(123456.7, ','), "1,2346E5");
}

}  // namespace
}  // namespace zek
