#include <windows.h>

#include <chrono>
#include <cstdint>

#include "os/thread_times.hpp"

namespace tarvex::os {

namespace {

std::uint64_t Hundreds(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

}  // namespace

// GetThreadTimes counts a thread's processor time in whole clock ticks
// (about 16 ms), so only spans of many ticks tell anything. Windows tells no
// time a thread waited for a processor: ready stays 0, and on a loaded
// machine a starved thread counts as blocked. A thread whose processor time
// cannot be had counts as never blocked.
ThreadTimes ThreadTimesNow() {
  ThreadTimes times;
  times.wall = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user) != 0) {
    times.running = (Hundreds(kernel) + Hundreds(user)) * 100;
  } else {
    times.running = times.wall;
  }
  return times;
}

// Three ticks.
std::uint64_t ThreadTimesSpan() { return 50'000'000; }

}  // namespace tarvex::os
