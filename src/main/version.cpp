#include <filesystem>

#include "common/text/quote.hpp"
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
  // A folder's name may hold control characters; they are escaped as in
  // log lines, so that the block stays four lines and cannot drive a
  // terminal.
  std::string lines = "binary_path: ";
  text::AppendControlsEscaped(lines, *path);
  lines += "\nbinary_directory: ";
  text::AppendControlsEscaped(lines, directoryOf(*path));
  lines += '\n';
  out(lines);
}

}  // namespace tarvex::main
