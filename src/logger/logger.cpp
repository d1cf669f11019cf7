#include "logger/logger.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "common/spin_lock.hpp"
#include "logger/formatter.hpp"

namespace tarvex::logger {

Status Formatter::AppendTo(const Entry& entry, std::string& out) const {
  auto line = Format(entry);
  if (!line) {
    return std::unexpected(line.error());
  }
  out += *line;
  return {};
}

// Lines of a level above it (debug, trace) are dropped; no stream ever
// changes it.
constexpr int kThreshold = InfoLevel;

// One stream: formatter, writer and exit action, with one lock that
// serialises the writes.
class Stream {
 public:
  Stream(std::shared_ptr<console::Writer> out, Logger::ExitFunc exit,
         std::shared_ptr<console::Writer> direct)
      : out_(std::move(out)), exit_(std::move(exit)), direct_(std::move(direct)) {}

  // Every formatter ever set stays alive with the stream, so a line being
  // formatted never loses its formatter, and reading the current one takes
  // neither the lock nor a reference count.
  void SetFormatter(std::shared_ptr<const Formatter> formatter) {
    std::lock_guard lock(mu_);
    current_.store(formatter.get(), std::memory_order_release);
    formatters_.push_back(std::move(formatter));
  }

  void Log(int level, std::string message, Fields fields) {
    if (level <= kThreshold) {
      write(level, std::move(message), std::move(fields));
    }
    if (level == FatalLevel) {
      exit_(1);
    }
  }

 private:
  void write(int level, std::string message, Fields fields) {
    Entry entry;
    entry.time = std::chrono::system_clock::now();
    entry.level = level;
    entry.message = std::move(message);
    entry.fields = std::move(fields);

    // Formatting, the costly part, runs outside the lock.
    const Formatter* formatter = current_.load(std::memory_order_acquire);
    std::string line;
    line.reserve(256);  // a file's line fits, so it is built in one allocation
    if (auto formatted = formatter->AppendTo(entry, line); !formatted) {
      complain("Failed to format entry: " + formatted.error().Message() + "\n");
      return;
    }
    Status written;
    {
      const auto lock = LockSpinning(mu_);
      written = out_->Write(line);
    }
    if (!written) {
      complain("Failed to write to log: " + written.error().Message() + "\n");
    }
  }

  void complain(const std::string& text) {
    if (direct_) {
      (void)direct_->Write(text);
    }
  }

  std::mutex mu_;
  std::atomic<const Formatter*> current_{nullptr};
  std::vector<std::shared_ptr<const Formatter>> formatters_;  // guarded by mu_
  std::shared_ptr<console::Writer> out_;
  Logger::ExitFunc exit_;
  std::shared_ptr<console::Writer> direct_;
};

Logger::Logger(std::shared_ptr<console::Writer> out, std::shared_ptr<console::Writer> err,
               ExitFunc exit, std::shared_ptr<console::Writer> direct)
    : logger_(std::make_unique<Stream>(std::move(out), exit, direct)),
      errorLogger_(std::make_unique<Stream>(std::move(err), exit, direct)) {
  SetTextFormatter();
}

Logger::~Logger() = default;

std::shared_ptr<Logger> Logger::New() {
  return NewWithWriters(console::Stdout(), console::Stderr(), [](int status) {
    // Nothing of ours is buffered; flush what other code may have left in
    // the C streams before leaving without running any clean-up.
    std::fflush(nullptr);
    std::_Exit(status);
  });
}

std::shared_ptr<Logger> Logger::NewWithWriters(std::shared_ptr<console::Writer> out,
                                               std::shared_ptr<console::Writer> err, ExitFunc exit,
                                               std::shared_ptr<console::Writer> direct) {
  if (!direct) {
    direct = console::NewDirectStderr();
  }
  return std::shared_ptr<Logger>(
      new Logger(std::move(out), std::move(err), std::move(exit), std::move(direct)));
}

void Logger::SetTextFormatter() {
  const auto formatter = std::make_shared<const textFormatter>();
  logger_->SetFormatter(formatter);
  errorLogger_->SetFormatter(formatter);
}

void Logger::SetJSONFormatter() {
  logger_->SetFormatter(std::make_shared<const jsonFormatter>());
  errorLogger_->SetFormatter(std::make_shared<const jsonFormatter>());
}

void Logger::SetFormatter(std::shared_ptr<const Formatter> formatter) {
  logger_->SetFormatter(formatter);
  errorLogger_->SetFormatter(std::move(formatter));
}

void Logger::log(bool error_stream, int level, Fields fields, std::string message) {
  Stream& stream = error_stream ? *errorLogger_ : *logger_;
  stream.Log(level, std::move(message), std::move(fields));
}

}  // namespace tarvex::logger
