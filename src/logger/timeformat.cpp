/*
 * Writes calendar times as fixed-width text for the text and JSON lines, and keeps the latest text
 * so that lines of the same second reuse it.
 */
#include "logger/timeformat.hpp"

namespace tarvex::logger {

namespace {

// Pads with zeros up to width but never cuts: 5 at width 2 gives "05". The digits are collected
// last first and then written backwards; the do loop makes zero yield one digit.
void appendDigits(std::string& out, long value, int width) {
  if (value < 0) {
    out += '-';
    value = -value;
  }
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 24);
  for (int i = n; i < width; ++i) {
    out += '0';
  }
  while (n > 0) {
    out += digits[--n];
  }
}

void appendDate(std::string& out, const LocalTime& time, char separator) {
  appendDigits(out, time.year, 4);
  out += '-';
  appendDigits(out, time.month, 2);
  out += '-';
  appendDigits(out, time.day, 2);
  out += separator;
  appendDigits(out, time.hour, 2);
  out += ':';
  appendDigits(out, time.minute, 2);
  out += ':';
  appendDigits(out, time.second, 2);
}

}  // namespace

std::string FormatTextTime(const LocalTime& time) {
  std::string out;
  out.reserve(19);
  appendDate(out, time, ' ');
  return out;
}

std::string FormatRFC3339(const LocalTime& time) {
  std::string out;
  out.reserve(25);
  appendDate(out, time, 'T');
  if (time.offsetSeconds == 0) {
    out += 'Z';
    return out;
  }
  // Whole minutes of the offset; seconds of a historical offset are dropped.
  long minutes = time.offsetSeconds / 60;
  // The sign is split off first so that quotient and remainder are both positive: -12600 seconds
  // are -210 minutes, written as "-03:30".
  if (minutes < 0) {
    out += '-';
    minutes = -minutes;
  } else {
    out += '+';
  }
  appendDigits(out, minutes / 60, 2);
  out += ':';
  appendDigits(out, minutes % 60, 2);
  return out;
}

void TimeText::AppendTo(std::string& out, std::chrono::system_clock::time_point time) {
  const std::int64_t second =
      std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  std::lock_guard lock(mu_);
  // The empty text marks a cache that has not been filled yet, whatever second is asked for.
  if (second != second_ || text_.empty()) {
    text_ = format_(ToLocalTime(time));
    second_ = second;
  }
  out += text_;
}

}  // namespace tarvex::logger
