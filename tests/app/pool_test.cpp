#include "app/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

namespace tarvex::app {
namespace {

// What a worker's span of time says: blocked more than a fifth of it, it
// starts as many more workers as the times its work goes into its blocking,
// at least one; a warm cache (all running) or a busy processor (ready, not
// blocked) starts none.
TEST(Pool, MoreWorkersFromHowAWorkerSpentItsTime) {
  struct Case {
    const char* name;
    std::uint64_t wall, running, ready;
    std::size_t more;
  };
  constexpr std::uint64_t ms = 1'000'000;
  for (const Case& c : {
           Case{"share, 1 part in 100 working", 100 * ms, 1 * ms, 0, kMostWorkers},
           Case{"cold disk, blocked 7 parts in 10", 100 * ms, 30 * ms, 0, 2},
           Case{"blocked as long as working", 100 * ms, 50 * ms, 0, 1},
           Case{"blocked a little more than working", 100 * ms, 49 * ms, 0, 1},
           Case{"blocked a quarter", 100 * ms, 75 * ms, 0, 1},
           Case{"blocked a little more than a fifth", 100 * ms, 79 * ms, 0, 1},
           Case{"blocked a fifth", 100 * ms, 80 * ms, 0, 0},
           Case{"blocked a tenth", 100 * ms, 90 * ms, 0, 0},
           Case{"warm cache", 100 * ms, 97 * ms, 0, 0},
           Case{"waiting for a processor", 100 * ms, 10 * ms, 88 * ms, 0},
           Case{"both", 100 * ms, 5 * ms, 15 * ms, 4},
           Case{"no processor time counted", 100 * ms, 0, 0, kMostWorkers},
           Case{"clocks disagree", 10 * ms, 20 * ms, 0, 0},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MoreWorkers(os::ThreadTimes{c.wall, c.running, c.ready}), c.more);
  }
}

// Workers that wait grow the pool while work waits and no worker is idle, up
// to its most; workers that work, or wait for a processor, never do, nor do
// workers that wait once only (their first task), nor workers whose spans are
// all shorter than the clock can tell (the 100 tasks add up to less). Each
// look at the injected clock finds a span of the case's length, spent as the
// case says. Two tasks hold both workers until every other task is queued,
// so each worker, as it finishes, finds work waiting and no worker idle.
TEST(Pool, GrowsOnlyWhileWorkersWait) {
  struct Case {
    const char* name;
    std::uint64_t wall, running, ready;
    bool once;
    std::size_t workers;
  };
  constexpr std::uint64_t ms = 1'000'000;
  constexpr std::uint64_t span = 200 * ms;
  for (const Case& c : {Case{"share", 300 * ms, 3 * ms, 0, false, 6},
                        Case{"cold disk", 300 * ms, 90 * ms, 0, false, 6},
                        Case{"warm cache", 300 * ms, 290 * ms, 0, false, 2},
                        Case{"loaded processor", 300 * ms, 30 * ms, 255 * ms, false, 2},
                        Case{"a wait that comes once", 300 * ms, 3 * ms, 0, true, 2},
                        Case{"share, spans too short to tell", 1 * ms, 0, 0, false, 2}}) {
    SCOPED_TRACE(c.name);
    std::atomic<std::size_t> done{0};
    std::latch release(1);
    {
      Pool pool(
          2, 200, 6,
          [&c] {
            // Each worker is a thread of its own; its first look is before
            // its first task.
            thread_local std::uint64_t looks = 0;
            thread_local std::uint64_t running = 0;
            ++looks;
            running += c.once && looks > 2 ? c.wall - c.ready : c.running;
            return os::ThreadTimes{looks * c.wall, running, looks * c.ready};
          },
          span);
      for (int i = 0; i < 2; ++i) {
        pool.Submit([&](Scratch&) { release.wait(); });
      }
      for (int i = 0; i < 100; ++i) {
        pool.Submit([&](Scratch&) { ++done; });
      }
      release.count_down();
      pool.Wait();
      EXPECT_EQ(done.load(), 100U);
      EXPECT_EQ(pool.Workers(), c.workers);
    }
  }
}

// The system's own clock: tasks that sleep, as a call to a slow file system
// does, grow the pool to its most.
TEST(Pool, SleepingTasksGrowThePool) {
  std::latch release(1);
  Pool pool(2, 200, 5);
  for (int i = 0; i < 2; ++i) {
    pool.Submit([&](Scratch&) { release.wait(); });
  }
  for (int i = 0; i < 12; ++i) {
    pool.Submit([](Scratch&) { std::this_thread::sleep_for(std::chrono::milliseconds(60)); });
  }
  release.count_down();
  pool.Wait();
  EXPECT_EQ(pool.Workers(), 5U);
}

// A pool whose most is its start never grows, and still runs everything,
// more tasks than its queue holds included.
TEST(Pool, FixedPoolRunsEveryTask) {
  std::atomic<std::size_t> done{0};
  {
    Pool pool(2, 4, 2);
    for (int i = 0; i < 100; ++i) {
      pool.Submit([&](Scratch&) { ++done; });
    }
    pool.Wait();
    EXPECT_EQ(done.load(), 100U);
    EXPECT_LE(pool.Workers(), 2U);
    pool.Submit([&](Scratch&) { ++done; });
  }  // the destructor runs what is left
  EXPECT_EQ(done.load(), 101U);
}

// A task may hand on more tasks than the queue holds: Post never waits for
// room, so the worker that drains the queue is never stuck filling it.
TEST(Pool, PostNeverWaitsForRoom) {
  std::atomic<std::size_t> done{0};
  Pool pool(1, 2, 1);
  pool.Submit([&](Scratch&) {
    for (int i = 0; i < 50; ++i) {
      pool.Post([&](Scratch&) { ++done; });
    }
  });
  pool.Wait();
  EXPECT_EQ(done.load(), 50U);
}

// Each worker hands its own scratch to every task it runs: one worker, one
// scratch, kept from task to task with what the tasks left in it.
TEST(Pool, WorkerOwnsItsScratch) {
  std::mutex mutex;
  std::set<Scratch*> seen;
  {
    Pool pool(1, 8, 1);
    for (int i = 0; i < 20; ++i) {
      pool.Submit([&](Scratch& s) {
        s.heads.push_back(1);
        std::lock_guard lock(mutex);
        seen.insert(&s);
      });
    }
    pool.Wait();
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ((*seen.begin())->heads.size(), 20U);
  }
}

TEST(Pool, Counts) {
  EXPECT_GE(DefaultWorkers(), 2U);
  EXPECT_GE(ToolSlots(), 1U);
  EXPECT_LE(ToolSlots(), 256U);
}

}  // namespace
}  // namespace tarvex::app
