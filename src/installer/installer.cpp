#include "installer/installer.hpp"

namespace tarvex::installer {

namespace {
const char* const kArgsUsage = "[directories or files...]";
}

std::vector<cli::Command> GetCommands() {
  return {
      cli::Command{.name = "install",
                   .alias = "in",
                   .usage = "install Windows context-menu shortcuts",
                   .args_usage = kArgsUsage,
                   .flags = {},
                   .before = nullptr,
                   .action = [](const cli::Context&) { return install(std::cin, std::cout); },
                   .after = nullptr},
      cli::Command{.name = "uninstall",
                   .alias = "un",
                   .usage = "uninstall Windows context-menu shortcuts",
                   .args_usage = kArgsUsage,
                   .flags = {},
                   .before = nullptr,
                   .action = [](const cli::Context&) { return uninstall(std::cout); },
                   .after = nullptr},
  };
}

}  // namespace tarvex::installer
