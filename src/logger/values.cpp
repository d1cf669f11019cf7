/*
 * Gives levels their names and turns log values into message text; MessageOf builds on ValueText
 * for each value and decides only where blanks go.
 */
#include <charconv>
#include <type_traits>

#include "logger/logger.hpp"

namespace tarvex::logger {

std::string_view LevelName(int level) {
  switch (level) {
    case PanicLevel:
      return "panic";
    case FatalLevel:
      return "fatal";
    case ErrorLevel:
      return "error";
    case WarningLevel:
      return "warning";
    case InfoLevel:
      return "info";
    case DebugLevel:
      return "debug";
    case TraceLevel:
      return "trace";
    default:
      return "unknown";
  }
}

std::string ValueText(const Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          // The longest 64-bit integer takes 20 characters with its sign, so the conversion always
          // fits.
          char digits[24];
          const auto res = std::to_chars(digits, digits + sizeof digits, v);
          return std::string(digits, res.ptr);
        } else {
          return v.Message();
        }
      },
      value);
}

std::string MessageOf(const std::vector<Value>& values) {
  std::string message;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // An error counts as a non-text, like an integer. The values "a", 1, 2, "b" give "a1 2b": only
    // the pair 1, 2 has no text in it. An empty list gives an empty message.
    if (i > 0 && !std::holds_alternative<std::string>(values[i - 1]) &&
        !std::holds_alternative<std::string>(values[i])) {
      message += ' ';
    }
    message += ValueText(values[i]);
  }
  return message;
}

}  // namespace tarvex::logger
