// Linux: the count of a thread's reads from the disk (RUSAGE_THREAD) lets a
// cold cache grow the image workers. In place of disk_reads_posix.cpp.

#include <sys/resource.h>

#include "os/disk_reads.hpp"

namespace tarvex::os {

std::uint64_t ThreadDiskReads() {
  rusage usage{};
  if (getrusage(RUSAGE_THREAD, &usage) != 0 || usage.ru_inblock < 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(usage.ru_inblock);
}

}  // namespace tarvex::os
