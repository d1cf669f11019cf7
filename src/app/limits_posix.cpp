// The portable POSIX form (macOS, the BSDs, and Linux builds made with
// TARVEX_PORTABLE_POSIX); Linux builds use limits_linux.cpp in its place.

#include <sys/resource.h>

#include "app/pool.hpp"

namespace tarvex::app {

std::size_t OpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return 0;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

// Without a count of one thread's reads from the disk (RUSAGE_THREAD is
// Linux's), a cold cache cannot be told: the image workers stay at their
// start count.
std::uint64_t ThreadDiskReads() { return 0; }

}  // namespace tarvex::app
