#include "logger/localtime.hpp"

#include <gtest/gtest.h>

namespace tarvex::logger {
namespace {

// Whatever the machine's zone, the local fields minus the offset give the
// moment back, to the second.
TEST(LocalTime, FieldsAndOffsetAgreeWithTheMoment) {
  using namespace std::chrono;
  const sys_seconds moments[] = {sys_seconds(seconds(0)),
                                 sys_seconds(seconds(1705314645)),  // January
                                 sys_seconds(seconds(1719835200)),  // July
                                 floor<seconds>(system_clock::now())};
  for (const sys_seconds moment : moments) {
    const LocalTime local = ToLocalTime(moment + milliseconds(750));
    const sys_days date{year(local.year) / month(static_cast<unsigned>(local.month)) /
                        day(static_cast<unsigned>(local.day))};
    const sys_seconds asUTC =
        date + hours(local.hour) + minutes(local.minute) + seconds(local.second);
    EXPECT_EQ((asUTC - seconds(local.offsetSeconds)).time_since_epoch().count(),
              moment.time_since_epoch().count());
    EXPECT_EQ(local.offsetSeconds % 60, 0);
  }
}

}  // namespace
}  // namespace tarvex::logger
