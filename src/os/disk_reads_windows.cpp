#include "os/disk_reads.hpp"

namespace tarvex::os {

// The counters of the Win32 API count reads served by the cache too, so they
// cannot tell a cold cache: the image workers stay at their start count.
std::uint64_t ThreadDiskReads() { return 0; }

}  // namespace tarvex::os
