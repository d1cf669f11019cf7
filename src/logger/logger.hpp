#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "console/console.hpp"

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

// A field value: a text, a signed integer or an error.
using Value = std::variant<std::string, std::int64_t, Error>;
// Named values carried by one line.
using Fields = std::map<std::string, Value>;

// What a formatter receives for one line.
struct Entry {
  std::chrono::system_clock::time_point time;
  int level = InfoLevel;
  std::string message;
  Fields fields;
  std::string* buffer = nullptr;  // optional: build the line here
};

class Formatter {
 public:
  virtual ~Formatter() = default;
  // The bytes of one complete line, line feed included, or an error.
  virtual Result<std::string> Format(const Entry& entry) const = 0;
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
  void Info(const V&... values) {
    log(false, InfoLevel, nullptr, {Value(values)...});
  }
  // Below the threshold: kept for completeness, never written.
  template <typename... V>
  void Debug(const V&... values) {
    log(false, DebugLevel, nullptr, {Value(values)...});
  }
  template <typename... V>
  void Trace(const V&... values) {
    log(false, TraceLevel, nullptr, {Value(values)...});
  }
  template <typename... V>
  void Error(const V&... values) {
    log(true, ErrorLevel, nullptr, {Value(values)...});
  }
  template <typename... V>
  void Fatal(const V&... values) {
    log(true, FatalLevel, nullptr, {Value(values)...});
  }
  template <typename... V>
  void InfoWithFields(const Fields& fields, const V&... values) {
    log(false, InfoLevel, &fields, {Value(values)...});
  }
  template <typename... V>
  void ErrorWithFields(const Fields& fields, const V&... values) {
    log(true, ErrorLevel, &fields, {Value(values)...});
  }
  template <typename... V>
  void FatalWithFields(const Fields& fields, const V&... values) {
    log(true, FatalLevel, &fields, {Value(values)...});
  }

  void SetTextFormatter();
  void SetJSONFormatter();
  // Both streams format with the given formatter.
  void SetFormatter(std::shared_ptr<const Formatter> formatter);

 private:
  Logger(std::shared_ptr<console::Writer> out, std::shared_ptr<console::Writer> err, ExitFunc exit,
         std::shared_ptr<console::Writer> direct);
  void log(bool error_stream, int level, const Fields* fields, std::vector<Value> values);

  std::unique_ptr<Stream> logger_;       // output stream
  std::unique_ptr<Stream> errorLogger_;  // error stream
};

// Constructor of the package.
inline std::shared_ptr<Logger> New() { return Logger::New(); }

// A fresh copy of the caller's fields.
Fields copyFields(const Fields& fields);

// The holder through which records that report reach the shared Logger.
class HasLogger {
 public:
  void SetLogger(std::shared_ptr<Logger> logger) { logger_ = std::move(logger); }
  [[nodiscard]] Logger& GetLogger() const { return *logger_; }

 private:
  std::shared_ptr<Logger> logger_;
};

}  // namespace tarvex::logger
