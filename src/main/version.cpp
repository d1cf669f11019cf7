#include <filesystem>

#include "main/startup.hpp"

namespace tarvex::main {

std::string directoryOf(const std::string& path) {
  const std::filesystem::path parent =
      std::filesystem::path(std::u8string(path.begin(), path.end())).parent_path();
  const std::u8string text = parent.u8string();
  if (text.empty()) {
    return ".";
  }
  return std::string(text.begin(), text.end());
}

void printVersion(logger::Logger& logger, const config::Config& config,
                  const std::function<void(std::string_view)>& out,
                  const std::function<Result<std::string>()>& executable) {
  out("version: " + config.Version + "\n");
  out(std::string("os_arch: ") + TARVEX_OS_ARCH + "\n");
  auto path = executable();
  if (!path) {
    logger.Fatal(path.error().Message());
    return;
  }
  out("binary_path: " + *path + "\n");
  out("binary_directory: " + directoryOf(*path) + "\n");
}

}  // namespace tarvex::main
