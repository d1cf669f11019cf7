// The portable POSIX form (macOS, the BSDs, and Linux builds made with
// TARVEX_PORTABLE_POSIX): POSIX has no call that names the running
// executable, so it is found from the path the process was started with, as
// a shell finds it: a path with a slash is taken as it is, a bare name is
// looked up in the absolute folders of PATH; then links are resolved. A
// macOS build would ask _NSGetExecutablePath, a FreeBSD one sysctl
// KERN_PROC_PATHNAME, which tell even when the program was started under
// another name.

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "common/syserror.hpp"
#include "os/executable.hpp"
#include "os/os.hpp"

namespace tarvex::os {

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The first absolute folder of PATH that holds name as an executable file.
std::string lookUp(const std::string& name) {
  const char* search = std::getenv("PATH");
  std::string_view rest = search != nullptr ? search : "";
  while (!rest.empty()) {
    const std::size_t end = rest.find(':');
    const std::string_view folder = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (folder.empty() || folder[0] != '/') {
      continue;
    }
    std::string candidate(folder);
    candidate += '/';
    candidate += name;
    if (isExecutableFile(candidate)) {
      return candidate;
    }
  }
  return {};
}

}  // namespace

Result<std::string> Executable() {
  const std::string& argument = detail::ProgramArgument();
  std::string path = argument.find('/') != std::string::npos ? argument : lookUp(argument);
  if (path.empty()) {
    return Fail("executable " + argument + ": not found");
  }
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (resolved == nullptr) {
    return Fail("realpath " + path + ": " + SystemMessage(errno));
  }
  return std::string(resolved.get());
}

}  // namespace tarvex::os
