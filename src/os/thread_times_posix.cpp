// The portable POSIX form (macOS, the BSDs, and Linux builds made with
// TARVEX_PORTABLE_POSIX); Linux builds use thread_times_linux.cpp in its
// place.

#include <time.h>

#include <cstdint>

#include "os/thread_times.hpp"

namespace tarvex::os {

namespace {

std::uint64_t Nanoseconds(clockid_t clock) {
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000U +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace

// No portable call tells the time a thread waited for a processor: ready
// stays 0, and on a loaded machine a starved thread counts as blocked. A
// thread whose processor time cannot be had counts as never blocked.
ThreadTimes ThreadTimesNow() {
  ThreadTimes times;
  times.wall = Nanoseconds(CLOCK_MONOTONIC);
  times.running = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
  if (times.running == 0) {
    times.running = times.wall;
  }
  return times;
}

// The processor clocks of these systems count in nanoseconds or
// microseconds.
std::uint64_t ThreadTimesSpan() { return 5'000'000; }

}  // namespace tarvex::os
