#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "console/console.hpp"
#include "logger/fields.hpp"

namespace tarvex::logger {

// Level numbers; any other number is a valid, unknown level.
enum Level : int {
  PanicLevel = 0,
  FatalLevel = 1,
  ErrorLevel = 2,
  WarningLevel = 3,
  InfoLevel = 4,
  DebugLevel = 5,
  TraceLevel = 6,
};

// What a formatter receives for one line.
struct Entry {
  std::chrono::system_clock::time_point time;
  int level = InfoLevel;
  std::string message;
  Fields fields;
};

class Formatter {
 public:
  virtual ~Formatter() = default;
  // The bytes of one complete line, line feed included, or an error.
  virtual Result<std::string> Format(const Entry& entry) const = 0;
  // The same line appended to out, which a formatter may build in place
  // without allocating; by default the line of Format.
  virtual Status AppendTo(const Entry& entry, std::string& out) const;
};

// The level's lower-case name: "panic", "fatal", "error", "warning", "info",
// "debug", "trace", or "unknown" for any other number.
std::string_view LevelName(int level);

// A value's default text: a text unchanged, an integer in decimal, an error
// as its message.
std::string ValueText(const Value& value);

// The message of a line made from its values: one text stays as it is;
// otherwise each value takes its default text form, and two neighbours of
// which neither is a text are joined by one blank.
std::string MessageOf(const std::vector<Value>& values);

// The same for values given one by one; a single text or error is taken
// without going through Value.
template <typename... V>
std::string MessageOf(const V&... values) {
  if constexpr (sizeof...(V) == 1) {
    if constexpr ((std::is_convertible_v<const V&, std::string_view> && ...)) {
      return std::string(std::string_view(values...));
    } else if constexpr ((std::is_same_v<V, tarvex::Error> && ...)) {
      return (values.Message(), ...);
    } else {
      return MessageOf(std::vector<Value>{Value(values)...});
    }
  } else {
    return MessageOf(std::vector<Value>{Value(values)...});
  }
}

// One stream: a structured logger with a threshold, a formatter, a lock and
// an exit action.
class Stream;

class Logger {
 public:
  using ExitFunc = std::function<void(int)>;

  // Both streams on the process's standard output and standard error, text
  // format, exit action ending the process.
  static std::shared_ptr<Logger> New();
  // The same over given writers and exit action (tests). The logger's own
  // complaints ("Failed to write to log: ...") go to direct, by default a
  // plain writer on standard error.
  static std::shared_ptr<Logger> NewWithWriters(std::shared_ptr<console::Writer> out,
                                                std::shared_ptr<console::Writer> err, ExitFunc exit,
                                                std::shared_ptr<console::Writer> direct = nullptr);
  ~Logger();

  template <typename... V>
  void Error(const V&... values) {
    log(true, ErrorLevel, Fields{}, MessageOf(values...));
  }
  template <typename... V>
  void Fatal(const V&... values) {
    log(true, FatalLevel, Fields{}, MessageOf(values...));
  }
  // The caller's fields are copied; fields handed over as an
  // rvalue are moved into the line instead.
  template <typename... V>
  void InfoWithFields(const Fields& fields, const V&... values) {
    log(false, InfoLevel, fields, MessageOf(values...));
  }
  template <typename... V>
  void InfoWithFields(Fields&& fields, const V&... values) {
    log(false, InfoLevel, std::move(fields), MessageOf(values...));
  }
  // A message handed over as one text is moved into the line.
  void InfoWithFields(Fields&& fields, std::string&& message) {
    log(false, InfoLevel, std::move(fields), std::move(message));
  }
  template <typename... V>
  void ErrorWithFields(const Fields& fields, const V&... values) {
    log(true, ErrorLevel, fields, MessageOf(values...));
  }
  template <typename... V>
  void ErrorWithFields(Fields&& fields, const V&... values) {
    log(true, ErrorLevel, std::move(fields), MessageOf(values...));
  }

  void SetTextFormatter();
  void SetJSONFormatter();
  // Both streams format with the given formatter.
  void SetFormatter(std::shared_ptr<const Formatter> formatter);

 private:
  Logger(std::shared_ptr<console::Writer> out, std::shared_ptr<console::Writer> err, ExitFunc exit,
         std::shared_ptr<console::Writer> direct);
  void log(bool error_stream, int level, Fields fields, std::string message);

  std::unique_ptr<Stream> logger_;       // output stream
  std::unique_ptr<Stream> errorLogger_;  // error stream
};

// Constructor of the package.
inline std::shared_ptr<Logger> New() { return Logger::New(); }

// The holder through which records that report reach the shared Logger.
class HasLogger {
 public:
  void SetLogger(std::shared_ptr<Logger> logger) { logger_ = std::move(logger); }
  [[nodiscard]] Logger& GetLogger() const { return *logger_; }

 private:
  std::shared_ptr<Logger> logger_;
};

}  // namespace tarvex::logger
