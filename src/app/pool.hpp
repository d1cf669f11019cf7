#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvex::app {

// The count of tasks started and not yet finished.
class WaitGroup {
 public:
  void Add(std::size_t n);
  void Done();
  // Returns when the count is zero.
  void Wait();

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  std::size_t count_ = 0;
};

// Worker threads fed through a bounded queue: Submit blocks while the queue
// is full, so a huge folder never holds more than capacity waiting tasks.
//
// The pool starts with few workers, which is fastest while files come from
// the page cache, and grows up to maxWorkers when every worker has been on
// its task for longer than a stall: files coming from a disk (cold cache)
// or a video tool of up to five seconds then no longer hold up the files
// queued behind them. The thread that submits watches for stalls while it
// waits, in Submit and in Wait.
class Pool {
 public:
  // A task that has run this long marks its worker as stalled.
  static constexpr std::chrono::microseconds kStall{2000};

  Pool(std::size_t workers, std::size_t capacity, std::size_t maxWorkers = 0);
  // Runs every task submitted so far, then joins the workers.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void Submit(std::function<void()> task);
  // Returns when every task submitted so far has run.
  void Wait();
  [[nodiscard]] std::size_t Workers();

 private:
  // What one worker is doing: since when it runs its current task.
  struct Slot {
    std::chrono::steady_clock::time_point since;
    bool busy = false;
  };

  void work(std::size_t slot);
  // Starts another worker when the queue holds work and every worker has
  // been stalled on its task (lock held). False when no more can start.
  void growIfStalled(std::unique_lock<std::mutex>& lock);
  bool startWorker();  // lock held

  std::mutex mutex_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;  // also: a task has finished
  std::deque<std::function<void()>> queue_;
  std::size_t capacity_;
  std::size_t maxWorkers_;
  std::size_t running_ = 0;  // tasks being run
  std::size_t idle_ = 0;     // workers waiting for a task
  bool closing_ = false;
  std::deque<Slot> slots_;  // one per worker; a deque keeps them in place
  std::vector<std::thread> threads_;
};

// The workers a run starts with: one per hardware thread, at least 2. Warm,
// measuring is bound by the processor, and more workers only contend for
// the locks of the queue and the log streams.
std::size_t DefaultWorkers();

// The most workers a run grows to when its workers stall: 64, and never more
// than the open-file limit allows.
std::size_t MaxWorkers();

// The process's limit of open files (descriptors), or 0 when there is none
// worth minding.
std::size_t OpenFileLimit();

}  // namespace tarvex::app
