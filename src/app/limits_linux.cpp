// Linux: the count of a thread's reads from the disk (RUSAGE_THREAD) lets a
// cold cache grow the image workers. In place of limits_posix.cpp.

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

std::uint64_t ThreadDiskReads() {
  rusage usage{};
  if (getrusage(RUSAGE_THREAD, &usage) != 0 || usage.ru_inblock < 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(usage.ru_inblock);
}

}  // namespace tarvex::app
