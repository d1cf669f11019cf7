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
#include "os/disk_reads.hpp"

namespace tarvex::app {

// Worker threads fed through a queue; each worker has a Scratch of its own
// that it hands to the tasks it runs. A run has two: one for the batches of
// images, one with a worker per tool slot for the files that need a video
// tool.
//
// Workers start as work comes and none is free, up to the start count. After
// each task a worker looks whether its reads went to the disk (a cold
// cache): then, while work is queued and no worker is idle, it starts one
// more, up to coldWorkers, since more requests at once keep a disk busy. A
// worker that waits (for a processor, for a tool, for a descriptor) starts
// none.
class Pool {
 public:
  using Task = std::function<void(Scratch&)>;
  // How many blocks the calling thread has read from a disk so far.
  using DiskReads = std::function<std::uint64_t()>;

  // capacity: the most tasks Submit lets wait. coldWorkers: the most
  // workers a cold cache grows the pool to (at least workers).
  Pool(std::size_t workers, std::size_t capacity, std::size_t coldWorkers,
       DiskReads diskReads = os::ThreadDiskReads);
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
  std::size_t coldWorkers_;
  DiskReads diskReads_;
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

// The most image workers a cold cache grows a run to. Each keeps a batch of
// reads in flight where the system batches them, so more keep no disk busier
// (16 and 64 gave the same times with the page cache dropped), while each
// holds the heads of its batch, 128 KiB.
inline constexpr std::size_t kColdWorkers = 16;

// Tool runs at once, each on a thread of its own: one per hardware thread,
// since a run's deadline is wall time and runs crowding the processors would
// miss it.
std::size_t ToolSlots();

}  // namespace tarvex::app
