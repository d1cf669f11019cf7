// The open-file limit, the same on every POSIX system.

#include <sys/resource.h>

#include "os/limits.hpp"

namespace tarvex::os {

std::size_t OpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return 0;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace tarvex::os
