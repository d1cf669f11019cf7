/*
 * Checks both renderings of a local time against fixed fields, so neither the clock nor the
 * machine's zone matters.
 */
#include "logger/timeformat.hpp"

#include <gtest/gtest.h>

namespace tarvex::logger {
namespace {

// 19800 seconds are 5 hours and 30 minutes, hence +05:30. With -1800 the hour is zero and the
// minus sign must still appear. Only a zero offset gives Z.
TEST(TimeFormat, TextAndRFC3339) {
  const struct {
    LocalTime time;
    std::string text;
    std::string rfc3339;
  } cases[] = {
      {{2024, 3, 9, 7, 5, 1, 0}, "2024-03-09 07:05:01", "2024-03-09T07:05:01Z"},
      {{2023, 12, 31, 23, 59, 59, 19800}, "2023-12-31 23:59:59", "2023-12-31T23:59:59+05:30"},
      {{1999, 1, 1, 0, 0, 0, -18000}, "1999-01-01 00:00:00", "1999-01-01T00:00:00-05:00"},
      {{2020, 6, 15, 12, 0, 0, -1800}, "2020-06-15 12:00:00", "2020-06-15T12:00:00-00:30"},
      {{2020, 6, 15, 12, 0, 0, 45900}, "2020-06-15 12:00:00", "2020-06-15T12:00:00+12:45"},
      {{987, 6, 15, 12, 0, 0, 0}, "0987-06-15 12:00:00", "0987-06-15T12:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatTextTime(c.time), c.text);
    EXPECT_EQ(FormatRFC3339(c.time), c.rfc3339);
  }
}

}  // namespace
}  // namespace tarvex::logger
