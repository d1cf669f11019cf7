/*
 * Gives the path functions their POSIX defaults and resolves relative paths against the working
 * directory.
 */
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "filesystem/errors.hpp"
#include "filesystem/path.hpp"

namespace tarvex::filesystem::path {

const Rules& Native() { return kPosix; }

Result<std::string> Abs(const std::string& path) {
  if (IsAbs(path)) {
    return Clean(path);
  }
  std::vector<char> buffer(4096);
  // ERANGE means the buffer is too small: it doubles from 4096 bytes, and the last try has 2 MiB.
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1U << 20)) {
      return std::unexpected(SystemError("getwd", "", errno));
    }
    buffer.resize(buffer.size() * 2);
  }
  return Join(buffer.data(), path);
}

std::string ForProgram(const std::string& path) { return path; }

}  // namespace tarvex::filesystem::path
