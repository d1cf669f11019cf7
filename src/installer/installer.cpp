/*
 * Describes the two shortcut commands for the command line and binds each to its action. Nothing
 * is read or printed until an action runs.
 */
#include "installer/installer.hpp"

#include <iostream>

namespace tarvex::installer {

namespace {
const char* const kArgsUsage = "[directories or files...]";
}

// Each action captures its own copy of out, because the commands outlive this call and its
// parameter; the input stream is std::cin, named only when install runs.
std::vector<cli::Command> GetCommands(LineWriter out) {
  return {
      cli::Command{.name = "install",
                   .alias = "in",
                   .usage = "install Windows context-menu shortcuts",
                   .args_usage = kArgsUsage,
                   .flags = {},
                   .before = nullptr,
                   .action = [out](const cli::Context&) { return install(std::cin, out); },
                   .after = nullptr},
      cli::Command{.name = "uninstall",
                   .alias = "un",
                   .usage = "uninstall Windows context-menu shortcuts",
                   .args_usage = kArgsUsage,
                   .flags = {},
                   .before = nullptr,
                   .action = [out](const cli::Context&) { return uninstall(out); },
                   .after = nullptr},
  };
}

}  // namespace tarvex::installer
