#pragma once

// The end-to-end tests' own way of starting a program (spawn_posix.cpp,
// spawn_windows.cpp), apart from tarvex's runner, so that a fault in the
// runner shows in the runner's tests and not in every end-to-end test.

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "support/program.hpp"

namespace tarvex::testing {

struct Spawned {
  std::string out;
  std::string err;
  int status = -1;  // POSIX: 128 + the signal's number for a program killed by one
  bool timed_out = false;
};

// Runs program with args as options say (input, environment, working
// directory), collects both output streams and waits for it, killing it past
// the timeout. The system's reason when it cannot be started.
std::expected<Spawned, std::string> Spawn(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const RunOptions& options,
                                          std::chrono::milliseconds timeout);

}  // namespace tarvex::testing
