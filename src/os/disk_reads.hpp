#pragma once

#include <cstdint>

namespace tarvex::os {

// How many blocks the calling thread has read from a disk so far (reads
// served by the page cache do not count); 0 where the system does not tell.
std::uint64_t ThreadDiskReads();

}  // namespace tarvex::os
