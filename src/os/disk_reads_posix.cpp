// The portable POSIX form (macOS, the BSDs, and Linux builds made with
// TARVEX_PORTABLE_POSIX); Linux builds use disk_reads_linux.cpp in its place.

#include "os/disk_reads.hpp"

namespace tarvex::os {

// Without a count of one thread's reads from the disk (RUSAGE_THREAD is
// Linux's), a cold cache cannot be told: the image workers stay at their
// start count.
std::uint64_t ThreadDiskReads() { return 0; }

}  // namespace tarvex::os
