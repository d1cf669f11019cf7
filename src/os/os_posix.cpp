#include <unistd.h>

#include <cerrno>
#include <vector>

#include "os/os.hpp"
#include "os/syserror.hpp"

namespace tarvex::os {

std::vector<std::string> Args(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i) {
    args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  }
  return args;
}

void PrepareStdio() {}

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
