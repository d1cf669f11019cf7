#include "app/budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "app/pool.hpp"
#include "common/exec/exec.hpp"

namespace tarvex::app {
namespace {

// Every share fits its limit where the limit leaves room for one batch of
// one file per worker; lower limits still get batches of one file.
TEST(ShareDescriptors, FitsTheLimit) {
  struct Case {
    std::size_t limit;
    std::size_t batch;  // 0: not checked exactly
  };
  constexpr std::size_t kWorkers = 2;
  constexpr std::size_t kSlots = 2;
  for (const Case& c : {Case{0, 32}, Case{8, 1}, Case{16, 1}, Case{32, 3}, Case{64, 0},
                        Case{256, 32}, Case{1024, 32}, Case{20000, 32}}) {
    SCOPED_TRACE(c.limit);
    const Shares s = ShareDescriptors(c.limit, kWorkers, kSlots);
    if (c.batch != 0) {
      EXPECT_EQ(s.batchFiles, c.batch);
    }
    EXPECT_GE(s.batchFiles, 1U);
    EXPECT_LE(s.batchFiles, 32U);
    EXPECT_GE(s.mostWorkers, kWorkers);
    EXPECT_LE(s.mostWorkers, kMostWorkers);
    if (c.limit >= 128) {
      // Every worker with a full batch twice over, its queue and a copy,
      // and every tool slot running: all within the limit.
      const std::size_t most =
          s.mostWorkers * (2 * s.batchFiles + 3) + kSlots * exec::kDescriptorsPerToolRun + 8;
      EXPECT_LE(most, c.limit);
    }
  }
  EXPECT_EQ(ShareDescriptors(0, 2, 2).mostWorkers, kMostWorkers);
}

// Waiting for a descriptor ends when another work gives some back, at once
// when one did since the attempt began; when no other work could give one
// back, a task tries once more on its own, then gives up.
TEST(Descriptors, AwaitOnlyWhileOthersMayGiveBack) {
  Descriptors d;
  {
    Descriptors::Work work(d);
    bool alone = false;
    const auto mark = d.Mark();
    EXPECT_TRUE(d.Await(mark, alone));  // nobody else: one more try on its own
    EXPECT_TRUE(alone);
    EXPECT_FALSE(d.Await(mark, alone));  // tried on its own: it would fail again
    d.Released();
    EXPECT_TRUE(d.Await(mark, alone));  // given back since the attempt
  }
  Descriptors::Work mine(d);
  const auto mark = d.Mark();
  std::optional<Descriptors::Work> other(std::in_place, d);
  std::thread t([&] { other.reset(); });  // ends, giving its descriptors back
  bool alone = false;
  EXPECT_TRUE(d.Await(mark, alone));
  EXPECT_FALSE(alone);
  t.join();
}

// Two tasks that each held a descriptor when neither found a second (two
// copies, each with its source open) have both given theirs back: the second
// to wait tries on its own while the first waits on, until the second's work
// ends.
TEST(Descriptors, WhenEveryTaskWaitsOneTriesOnItsOwn) {
  Descriptors d;
  std::atomic<bool> firstDone{false};
  std::optional<Descriptors::Work> second(std::in_place, d);
  std::thread first([&] {
    Descriptors::Work work(d);
    bool alone = false;
    EXPECT_TRUE(d.Await(d.Mark(), alone));
    EXPECT_FALSE(alone);
    firstDone = true;
  });
  // The first waits (the second works), then the second waits too.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  bool alone = false;
  EXPECT_TRUE(d.Await(d.Mark(), alone));
  EXPECT_TRUE(alone);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(firstDone.load());  // waits while the second tries
  second.reset();                  // its work ends: descriptors given back
  first.join();
  EXPECT_TRUE(firstDone.load());
}

// Retry tries again after a want of descriptors while others work, and
// returns any other outcome at once.
TEST(Descriptors, RetryStopsAtOtherOutcomes) {
  Descriptors d;
  Descriptors::Work mine(d);
  int calls = 0;
  auto r = d.Retry([&]() -> Result<int> {
    ++calls;
    if (calls == 1) {
      d.Released();  // as if another task had closed a file meanwhile
      return std::unexpected(Error::Wrap("open x", ErrNoDescriptors));
    }
    return 7;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 7);
  EXPECT_EQ(calls, 2);
  calls = 0;
  auto alone = d.Retry([&]() -> Result<int> {
    ++calls;
    return std::unexpected(Error::Wrap("open y", ErrNoDescriptors));
  });
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().Message(), "open y: too many open files");
  EXPECT_EQ(calls, 2);  // once more on its own, then no more
}

}  // namespace
}  // namespace tarvex::app
