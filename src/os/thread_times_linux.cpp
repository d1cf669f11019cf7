// Linux: the scheduler's own account of a thread, which tells the time it
// waited for a processor from the time it was blocked. In place of
// thread_times_posix.cpp.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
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

// /proc/thread-self/schedstat: nanoseconds on a processor, nanoseconds
// waiting on a run queue, time slices. False where /proc is not there or no
// descriptor is free.
bool ReadSchedstat(ThreadTimes& times) {
  const int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  char text[96];
  const ssize_t n = read(fd, text, sizeof text);
  close(fd);
  if (n <= 0) {
    return false;
  }
  const char* end = text + n;
  std::uint64_t running = 0;
  std::uint64_t ready = 0;
  auto r = std::from_chars(text, end, running);
  if (r.ec != std::errc{} || r.ptr == end || *r.ptr != ' ') {
    return false;
  }
  r = std::from_chars(r.ptr + 1, end, ready);
  if (r.ec != std::errc{}) {
    return false;
  }
  times.running = running;
  times.ready = ready;
  return true;
}

}  // namespace

ThreadTimes ThreadTimesNow() {
  ThreadTimes times;
  times.wall = Nanoseconds(CLOCK_MONOTONIC);
  if (!ReadSchedstat(times)) {
    // Without the scheduler's account, a starved thread counts as blocked;
    // without a processor clock either, as never blocked.
    times.running = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
    if (times.running == 0) {
      times.running = times.wall;
    }
  }
  return times;
}

// The scheduler counts in nanoseconds.
std::uint64_t ThreadTimesSpan() { return 5'000'000; }

}  // namespace tarvex::os
