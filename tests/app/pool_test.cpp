#include "app/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tarvex::app {
namespace {

// Opens once `needed` tasks wait at it together, so tasks that wait here can
// only finish when that many run at once.
class Gate {
 public:
  explicit Gate(std::size_t needed) : needed_(needed) {}
  void Arrive() {
    std::unique_lock lock(mutex_);
    if (++arrived_ >= needed_) {
      open_.notify_all();
    }
    open_.wait(lock, [this] { return arrived_ >= needed_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable open_;
  std::size_t needed_;
  std::size_t arrived_ = 0;
};

// Workers that all stall on their tasks make the pool grow, up to its most,
// so the tasks queued behind them still run.
TEST(Pool, GrowsWhenEveryWorkerStalls) {
  constexpr std::size_t kTasks = 4;
  Gate gate(kTasks);
  std::atomic<std::size_t> done{0};
  Pool pool(1, 16, kTasks);
  for (std::size_t i = 0; i < kTasks; ++i) {
    pool.Submit([&] {
      gate.Arrive();
      ++done;
    });
  }
  pool.Wait();
  EXPECT_EQ(done.load(), kTasks);
  EXPECT_EQ(pool.Workers(), kTasks);
}

// A pool whose most is its start never grows, and still runs everything,
// more tasks than its queue holds included.
TEST(Pool, FixedPoolRunsEveryTask) {
  std::atomic<std::size_t> done{0};
  {
    Pool pool(2, 4, 2);
    for (int i = 0; i < 100; ++i) {
      pool.Submit([&] { ++done; });
    }
    pool.Wait();
    EXPECT_EQ(done.load(), 100U);
    EXPECT_EQ(pool.Workers(), 2U);
    pool.Submit([&] { ++done; });
  }  // the destructor runs what is left
  EXPECT_EQ(done.load(), 101U);
}

TEST(Pool, WorkerCounts) {
  EXPECT_GE(DefaultWorkers(), 1U);
  EXPECT_LE(DefaultWorkers(), MaxWorkers());
  EXPECT_LE(MaxWorkers(), 64U);
}

}  // namespace
}  // namespace tarvex::app
