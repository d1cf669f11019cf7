#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvex::app {

// Files a task of the walk opens and reads together: as many as one
// submission to the kernel takes where the system batches them.
inline constexpr std::size_t kBatchFiles = 32;

// Worker threads fed through a bounded queue: Submit blocks while the queue
// is full, so a huge folder never holds more than capacity waiting tasks.
//
// The pool starts with few workers, which is fastest while files come from
// the page cache, and grows while work is queued, no worker is idle, and
// either the workers have lately read from the disk (a cold cache: the files
// come at the disk's pace, and more requests at once keep it busy; up to
// kColdWorkers) or every worker has been on its task for longer than a stall
// (a video tool of up to five seconds; up to maxWorkers): then the files
// queued behind them are not held up. Workers look at this as they finish a task; the thread that
// submits looks while it waits, in Submit and in Wait. Time spent waiting
// for a processor, as on a busy machine, starts no worker.
class Pool {
 public:
  // A task that has run this long marks its worker as stalled.
  static constexpr std::chrono::milliseconds kStall{10};
  // How often a waiting submitter looks for stalls.
  static constexpr std::chrono::milliseconds kTick{2};
  // Reads from the disk this recent mean a cold cache; while they go on, at
  // most one worker starts per kGrowEvery.
  static constexpr std::chrono::milliseconds kColdFor{5};
  static constexpr std::chrono::microseconds kGrowEvery{500};
  // The most workers a cold cache grows the pool to. Each keeps a batch of
  // reads in flight where the system batches them, so more keep no disk
  // busier (16 and 64 gave the same times with the page cache dropped), while
  // each holds the heads of its batch, 128 KiB.
  static constexpr std::size_t kColdWorkers = 16;
  // A worker looks at its disk reads after this many tasks.
  static constexpr unsigned kSampleEvery = 8;

  Pool(std::size_t workers, std::size_t capacity, std::size_t maxWorkers = 0);
  // Runs every task submitted so far, then joins the workers.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void Submit(std::function<void()> task);
  // Queues a task without waiting for room: for the tasks that a running
  // task starts, which must never wait for the queue that they drain.
  void Spawn(std::function<void()> task);
  // Returns when every task submitted so far has run.
  void Wait();
  [[nodiscard]] std::size_t Workers();

 private:
  // What one worker is doing: since when it runs its current task.
  struct Slot {
    std::chrono::steady_clock::time_point since;
    bool busy = false;
  };

  // Queues a task; bounded: first waits while the queue is full.
  void push(std::function<void()> task, bool bounded);
  void work(std::size_t slot);
  // Starts another worker when the queue holds work, no worker is idle and
  // tasks are slow or every worker is stalled (lock held).
  void growIfStalled();
  bool startWorker();  // lock held

  std::mutex mutex_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;  // also: a task has finished
  std::deque<std::function<void()>> queue_;
  std::size_t capacity_;
  std::size_t maxWorkers_;
  std::size_t running_ = 0;  // tasks being run
  std::size_t idle_ = 0;     // workers waiting for a task
  // When a worker last saw its reads go to the disk, and when one started.
  std::chrono::steady_clock::time_point lastDiskRead_;
  std::chrono::steady_clock::time_point lastStart_;
  bool closing_ = false;
  std::deque<Slot> slots_;  // one per worker; a deque keeps them in place
  std::vector<std::thread> threads_;
};

// The workers a run starts with: one per hardware thread, at least 2. Warm,
// measuring is bound by the processor, and more workers only contend for
// the locks of the queue and the log streams.
std::size_t DefaultWorkers();

// The most workers a run grows to when its workers stall: 64, and never more
// than the open-file limit allows (about 13 under a limit of 1,024).
std::size_t MaxWorkers();

// The process's limit of open files (descriptors), or 0 when there is none
// worth minding.
std::size_t OpenFileLimit();

// How many blocks the calling thread has read from a disk so far (reads
// served by the page cache do not count); 0 where the system does not tell.
std::uint64_t ThreadDiskReads();

}  // namespace tarvex::app
