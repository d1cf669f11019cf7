#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace tarvex::exec {

// "context deadline exceeded": the program ran past its deadline.
extern const Error ErrDeadlineExceeded;

struct Request {
  std::string program;  // absolute path
  std::vector<std::string> args;
  // Standard input: the null device when absent.
  std::optional<std::string> input;
  // Killed with its whole process tree when still running at the deadline.
  std::optional<std::chrono::milliseconds> timeout;
  // Environment entries to set (name, value) on top of the inherited ones;
  // an entry with an empty value removes the variable.
  std::vector<std::pair<std::string, std::string>> env;
  // Working directory; the caller's when empty.
  std::string dir;
};

struct Outcome {
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error, byte for byte
  int exit_code = 0;
  bool timed_out = false;
};

// Starts the program without a shell, collects both output streams at the
// same time and waits for it. An error only when it cannot be started.
Result<Outcome> Run(const Request& request);

// The absolute path of a program on the executable search path; relative
// entries of the path never count (PATHEXT on Windows). Error when absent.
Result<std::string> LookPath(const std::string& name);

// Runs program (an absolute path) with a deadline and gives its standard
// output; "context deadline exceeded", "exit status N" or the start error.
Result<std::string> ExecTimeout(int seconds, const std::string& program,
                                const std::vector<std::string>& arguments);

}  // namespace tarvex::exec
