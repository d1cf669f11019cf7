#pragma once

#include <chrono>

namespace tarvex::logger {

// A moment as the machine's local time zone shows it, to the second.
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  long offsetSeconds = 0;  // local time minus UTC
};

// The local time of the moment, its fraction of a second dropped.
LocalTime ToLocalTime(std::chrono::system_clock::time_point time);

}  // namespace tarvex::logger
