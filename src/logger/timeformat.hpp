#pragma once

#include <string>

#include "logger/localtime.hpp"

namespace tarvex::logger {

// "2006-01-02 15:04:05": the time of a text line.
std::string FormatTextTime(const LocalTime& time);

// "2006-01-02T15:04:05+01:00", or with "Z" when the offset is zero: the time
// of a JSON line.
std::string FormatRFC3339(const LocalTime& time);

}  // namespace tarvex::logger
