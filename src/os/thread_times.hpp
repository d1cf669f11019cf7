#pragma once

#include <cstdint>

namespace tarvex::os {

// How the calling thread has spent its time so far, in nanoseconds. What
// wall holds beyond running and ready, the thread spent blocked: in a file
// system waiting for a disk or a server, or on a lock.
struct ThreadTimes {
  std::uint64_t wall = 0;     // a steady clock, from any origin
  std::uint64_t running = 0;  // on a processor
  // Runnable, waiting for a processor (a loaded machine); 0 where the
  // system does not tell.
  std::uint64_t ready = 0;
};

ThreadTimes ThreadTimesNow();

// The least span of a thread's time, in nanoseconds, over which the counts
// of ThreadTimesNow tell how it was spent: many of the clock ticks in which
// some systems count processor time.
std::uint64_t ThreadTimesSpan();

}  // namespace tarvex::os
