/*
 * Finds an executable by trying the PATH entries in order and returns the first match as an
 * absolute path. A name holding a slash is refused, not resolved.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "common/exec/exec.hpp"

namespace tarvex::exec {

Result<std::string> LookPath(const std::string& name) {
  auto notFound = [&] {
    return Fail("exec: \"" + name + "\": executable file not found in $PATH");
  };
  if (name.empty() || name.find('/') != std::string::npos) {
    return notFound();
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) {
    return notFound();
  }
  std::string_view rest(path);
  for (;;) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // Empty and relative entries are skipped, so nothing is found through the current directory:
    // "bin::/usr/bin" searches only /usr/bin.
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') {
        candidate += '/';
      }
      candidate += name;
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          (info.st_mode & 0111) != 0 && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    // The last entry has no colon after it and has just been tried.
    if (colon == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(colon + 1);
  }
  return notFound();
}

}  // namespace tarvex::exec
