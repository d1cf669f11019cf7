#include "logger/logger.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "logger/formatter.hpp"

namespace tarvex::logger {

// One stream: threshold, formatter, writer and exit action, with one lock
// that guards the formatter and serialises the writes.
class Stream {
 public:
  Stream(std::shared_ptr<console::Writer> out, Logger::ExitFunc exit,
         std::shared_ptr<console::Writer> direct)
      : out_(std::move(out)), exit_(std::move(exit)), direct_(std::move(direct)) {}

  void SetFormatter(std::shared_ptr<const Formatter> formatter) {
    std::lock_guard lock(mu_);
    formatter_ = std::move(formatter);
  }

  void Log(int level, std::string message, Fields fields) {
    if (level <= level_) {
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

    std::shared_ptr<const Formatter> formatter;
    {
      std::lock_guard lock(mu_);
      formatter = formatter_;
    }
    // Formatting, the costly part, runs outside the lock.
    const Result<std::string> line = formatter->Format(entry);
    if (!line) {
      complain("Failed to format entry: " + line.error().Message() + "\n");
      return;
    }
    Status written;
    {
      std::lock_guard lock(mu_);
      written = out_->Write(*line);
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

  int level_ = InfoLevel;
  std::mutex mu_;
  std::shared_ptr<const Formatter> formatter_;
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

void Logger::log(bool error_stream, int level, const Fields* fields, std::vector<Value> values) {
  Fields copy = fields != nullptr ? copyFields(*fields) : Fields{};
  Stream& stream = error_stream ? *errorLogger_ : *logger_;
  stream.Log(level, MessageOf(values), std::move(copy));
}

}  // namespace tarvex::logger
