#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "common/per_thread.hpp"
#include "logger/localtime.hpp"

namespace tarvex::logger {

// "2006-01-02 15:04:05": the time of a text line.
std::string FormatTextTime(const LocalTime& time);

// "2006-01-02T15:04:05+01:00", or with "Z" when the offset is zero: the time
// of a JSON line.
std::string FormatRFC3339(const LocalTime& time);

// The time text that format makes of a moment, made once per second in each
// thread: the text of the last second asked for is kept, one per format.
template <std::string (*format)(const LocalTime&)>
std::string_view TimeOncePerSecond(std::chrono::system_clock::time_point time) {
  struct Cache {
    std::int64_t second = std::numeric_limits<std::int64_t>::min();
    std::string text;
  };
  Cache& cache = PerThread<Cache, Cache>();
  const std::int64_t now =
      std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  if (now != cache.second || cache.text.empty()) {
    cache.text = format(ToLocalTime(time));
    cache.second = now;
  }
  return cache.text;
}

}  // namespace tarvex::logger
