// Linux: the kernel tells the running executable's path (/proc/self/exe).
// In place of executable_posix.cpp.

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/syserror.hpp"
#include "os/os.hpp"

namespace tarvex::os {

Result<std::string> Executable() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      return Fail("readlink /proc/self/exe: " + SystemMessage(errno));
    }
    if (static_cast<std::size_t>(n) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(n));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace tarvex::os
