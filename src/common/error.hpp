#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tarvex {

// An error is a value. Each Error refers to one immutable record; copies share
// it, so a sentinel created once is recognised by identity (Is), never by text.
// An error that adds context keeps its cause, and its message reads
// "context: cause".
class Error {
 public:
  // A fresh error with its own identity.
  static Error New(std::string message);
  // "context: cause", remembering the cause for Is and Cause.
  static Error Wrap(std::string_view context, const Error& cause);
  // An error of its own text that remembers kind for Is: for a system error
  // whose kind callers test (a sentinel) while its text stays the system's.
  static Error New(std::string message, const Error& kind);

  [[nodiscard]] const std::string& Message() const { return record_->message; }
  // The wrapped cause, or nullptr for a root error.
  [[nodiscard]] const Error* Cause() const { return record_->cause.get(); }
  // True when this error or any error in its cause chain is target itself.
  [[nodiscard]] bool Is(const Error& target) const;
  // Identity of the very record (not of the chain).
  friend bool operator==(const Error& a, const Error& b) { return a.record_ == b.record_; }

 private:
  struct Record {
    std::string message;
    std::shared_ptr<const Error> cause;
  };
  explicit Error(std::shared_ptr<const Record> record) : record_(std::move(record)) {}
  std::shared_ptr<const Record> record_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error::New(std::move(message)));
}
inline std::unexpected<Error> Fail(const Error& error) { return std::unexpected(error); }

}  // namespace tarvex
