#pragma once

#include <string>
#include <string_view>

#include "logger/logger.hpp"

namespace tarvex::logger {

// The coloured text line format:
//   [2024-05-01 12:00:00] ESC[36mINFO ESC[0m [message] ESC[36mkeyESC[0m=value ...
// It keeps no state; one instance may serve both streams.
class textFormatter : public Formatter {
 public:
  // One complete line, line feed included; never fails.
  Result<std::string> Format(const Entry& entry) const override;
  // The same line appended to out with no allocation of its own: the time
  // text is made once per second and shared by every thread (TimeText),
  // and values are written straight into out.
  Status AppendTo(const Entry& entry, std::string& out) const override;

  // A value as written after "=", appended to out: bare when every
  // character is in the bare set (or the text is empty), otherwise
  // double-quoted with escapes (text::AppendQuoted). An integer is written in
  // decimal, an error as its message.
  void formatValue(std::string& out, const Value& value) const;
  // True when text holds a character outside a-z A-Z 0-9 - . _ / ^ + @.
  bool needsQuoting(std::string_view text) const;
  // The ANSI colour number of a level: 31 panic/fatal/error, 33 warning,
  // 37 debug/trace, 36 info and anything else.
  int getLevelColor(int level) const;
};

// The JSON line format: one compact object per line with the fields at the
// top level and the keys "time", "msg" and "level"; HTML-safe escaping.
class jsonFormatter : public Formatter {
 public:
  Result<std::string> Format(const Entry& entry) const override;
};

}  // namespace tarvex::logger
