#include "app/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

namespace tarvex::app {
namespace {

// A cold cache grows the pool while work waits and no worker is idle, up to
// its most; reads served from memory never do. The disk's signal is
// injected. Two tasks hold both workers until every other task is queued,
// so each worker, as it finishes, finds work waiting and no worker idle.
TEST(Pool, GrowsOnlyWhileReadsGoToTheDisk) {
  struct Case {
    const char* name;
    bool fromDisk;
    std::size_t workers;
  };
  for (const Case& c : {Case{"disk", true, 6}, Case{"page cache", false, 2}}) {
    SCOPED_TRACE(c.name);
    std::atomic<std::uint64_t> reads{0};
    std::atomic<std::size_t> done{0};
    std::latch release(1);
    {
      Pool pool(2, 200, 6, [&] { return c.fromDisk ? ++reads : std::uint64_t{0}; });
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
