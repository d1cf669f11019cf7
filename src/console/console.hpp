#pragma once

#include <memory>
#include <string_view>

#include "common/error.hpp"

namespace tarvex::console {

// A byte sink that receives each complete log line in one Write call.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Status Write(std::string_view bytes) = 0;
};

// Writers over the process's standard output and standard error. On a Windows
// console without virtual-terminal processing the returned writer turns the
// ANSI colour sequences of the text format into console text attributes; in
// every other case bytes pass through unchanged.
std::shared_ptr<Writer> NewStdout();
std::shared_ptr<Writer> NewStderr();

// The process's one writer of each stream, made with NewStdout and NewStderr
// on first use: log lines, help pages and the version block all go through
// it, so a stream has one lock and one way onto a console.
const std::shared_ptr<Writer>& Stdout();
const std::shared_ptr<Writer>& Stderr();

// A plain writer straight onto standard error that never translates colour
// sequences: for the logger's own complaints about lines it could not format
// or write.
std::shared_ptr<Writer> NewDirectStderr();

}  // namespace tarvex::console
