#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "common/error.hpp"
#include "config/config.hpp"
#include "logger/logger.hpp"
#include "options/options.hpp"

namespace tarvex::main {

// What start-up works with; the real process uses Default().
struct Environment {
  std::shared_ptr<logger::Logger> logger;
  cli::Output output;                               // help pages, usage errors
  std::string_view document;                        // config.json
  std::function<Result<std::string>()> executable;  // path of the running program
};

// The process's own: logger on the standard streams, the embedded document.
Environment Default();

// Start-up: validates the configuration, builds the tree and runs it on the
// arguments (the program's path first). Gives the exit status; a fatal line
// has been written when it is 1.
int Start(std::span<const std::string> args, const Environment& environment);

// The version block on out: version, os_arch, binary_path, binary_directory.
// Without the program's path, a fatal line follows the first two lines.
void printVersion(logger::Logger& logger, const config::Config& config,
                  const std::function<void(std::string_view)>& out,
                  const std::function<Result<std::string>()>& executable);

// The command tree over the run options.
cli::App newTree(const config::Config& config, const std::shared_ptr<options::Options>& options,
                 const std::shared_ptr<logger::Logger>& logger, const Environment& environment);

// The directory part of a path: the path without its last element.
std::string directoryOf(const std::string& path);

}  // namespace tarvex::main
