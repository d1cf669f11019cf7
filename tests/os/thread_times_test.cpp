#include "os/thread_times.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tarvex::os {
namespace {

// A thread that sleeps spends the time blocked: its wall clock moves on by
// the sleep, its processor time by far less.
TEST(ThreadTimes, SleepIsBlockedTime) {
  const ThreadTimes before = ThreadTimesNow();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const ThreadTimes after = ThreadTimesNow();
  const std::uint64_t wall = after.wall - before.wall;
  EXPECT_GE(wall, 200'000'000U);
  EXPECT_GE(after.running, before.running);
  EXPECT_GE(after.ready, before.ready);
  EXPECT_LT(after.running - before.running, wall / 2);
}

// A thread that computes spends the time running: its processor time grows
// with the work, never beyond the wall clock's.
TEST(ThreadTimes, WorkIsRunningTime) {
  const ThreadTimes before = ThreadTimesNow();
  volatile std::uint64_t sink = 0;
  for (;;) {
    for (int i = 0; i < 1'000'000; ++i) {
      sink = sink + static_cast<std::uint64_t>(i);
    }
    // Enough for a few of the clock ticks in which some systems count.
    if (ThreadTimesNow().running - before.running >= 100'000'000U) {
      break;
    }
  }
  // Give or take a clock tick of some systems.
  const ThreadTimes after = ThreadTimesNow();
  EXPECT_GE(after.wall - before.wall + 20'000'000U, after.running - before.running);
}

}  // namespace
}  // namespace tarvex::os
