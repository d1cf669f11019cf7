#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/scratch.hpp"
#include "os/thread_times.hpp"

namespace tarvex::app {

// Worker threads fed through a queue; each worker has a Scratch of its own
// that it hands to the tasks it runs. A run has two: one for the batches of
// images, one with a worker per tool slot for the files that need a video
// tool.
//
// Workers start as work comes and none is free, up to the start count. Each
// worker keeps account of how it spent its time over the tasks it ran, span
// by span of at least the clock's (os::ThreadTimesSpan). Blocked more than a
// fifth of the time two spans in a row (a disk with a cold cache, a network share: every
// call waits for the device or the server), it starts more while work is
// queued and no worker is idle, up to mostWorkers, since more requests at
// once keep a disk or a server busy. A worker that waits for a processor (a
// loaded machine), or once (for a tool, a lock), starts none.
class Pool {
 public:
  using Task = std::function<void(Scratch&)>;
  // How the calling thread has spent its time so far.
  using Clock = std::function<os::ThreadTimes()>;

  // capacity: the most tasks Submit lets wait. mostWorkers: the most
  // workers the pool grows to (at least workers). span: the least span of a
  // worker's time, in nanoseconds, that clock tells anything about.
  Pool(std::size_t workers, std::size_t capacity, std::size_t mostWorkers,
       Clock clock = os::ThreadTimesNow, std::uint64_t span = os::ThreadTimesSpan());
  // Runs every task submitted so far, then joins the workers.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Queues a task, first waiting while capacity tasks wait: the walk's
  // batches, so that a huge folder never holds more than that in memory.
  void Submit(Task task);
  // Queues a task without waiting: for tasks that a running task hands on,
  // which must never wait for a queue that their own worker drains.
  void Post(Task task);
  // Returns when every task queued so far has run.
  void Wait();
  [[nodiscard]] std::size_t Workers();

 private:
  void push(Task task, bool bounded);
  void work(Scratch& scratch);
  bool startWorker();  // lock held

  std::mutex mutex_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;  // also: the last task has finished
  std::deque<Task> queue_;
  std::size_t capacity_;
  std::size_t startWorkers_;
  std::size_t mostWorkers_;
  Clock clock_;
  std::uint64_t span_;
  std::size_t running_ = 0;  // tasks being run
  std::size_t idle_ = 0;     // workers waiting for a task
  bool closing_ = false;
  std::deque<Scratch> scratch_;  // one per worker; a deque keeps them in place
  std::vector<std::thread> threads_;
};

// The image workers a run starts with: one per hardware thread, at least 2.
// Warm, measuring is bound by the processor, and more workers only contend
// for the locks of the queue and the log streams.
std::size_t DefaultWorkers();

// How many more workers a worker that spent the given span so starts: as
// many as the times its work (running or ready to run) goes into the time it
// was blocked, so that a worker blocked 9 parts in 10 starts 9, and one
// blocked more than a fifth of the span starts 1 (a fast disk with a cold
// cache: the processors wait while it does). None when it was blocked less:
// a warm cache, a busy processor.
std::size_t MoreWorkers(const os::ThreadTimes& spent);

// The most image workers a run grows to while they wait. Each keeps a batch of
// reads in flight where the system batches them, so more keep no disk busier
// (16 and 64 gave the same times with the page cache dropped), while each
// holds the heads of its batch, 128 KiB.
inline constexpr std::size_t kMostWorkers = 16;

// Tool runs at once, each on a thread of its own: one per hardware thread,
// since a run's deadline is wall time and runs crowding the processors would
// miss it.
std::size_t ToolSlots();

}  // namespace tarvex::app
