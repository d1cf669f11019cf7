#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>

#include "logger/localtime.hpp"

namespace tarvex::logger {

// "2006-01-02 15:04:05": the time of a text line.
std::string FormatTextTime(const LocalTime& time);

// "2006-01-02T15:04:05+01:00", or with "Z" when the offset is zero: the time
// of a JSON line.
std::string FormatRFC3339(const LocalTime& time);

// The time text that one format makes of a moment, worked out once per
// second: the local time costs a look at the time zone, and every line of a
// second shows the same text. The text of the last second asked for is kept
// under a lock of its own, held only to compare the second and copy the
// text; one cache serves all threads.
class TimeText {
 public:
  using FormatFunc = std::string (*)(const LocalTime&);
  explicit TimeText(FormatFunc format) : format_(format) {}

  // The text of time appended to out.
  void AppendTo(std::string& out, std::chrono::system_clock::time_point time);

 private:
  FormatFunc format_;
  std::mutex mu_;
  std::int64_t second_ = std::numeric_limits<std::int64_t>::min();  // guarded by mu_
  std::string text_;                                                // guarded by mu_
};

}  // namespace tarvex::logger
