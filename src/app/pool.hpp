#pragma once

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

// A fixed set of worker threads fed through a bounded queue: Submit blocks
// while the queue is full, so a huge folder never holds more than capacity
// waiting tasks, and never more than `workers` files are being worked on.
class Pool {
 public:
  Pool(std::size_t workers, std::size_t capacity);
  // Runs every task submitted so far, then joins the workers.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void Submit(std::function<void()> task);
  [[nodiscard]] std::size_t Workers() const { return threads_.size(); }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<std::function<void()>> queue_;
  std::size_t capacity_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// The worker count for this machine: four per hardware thread, at least 8
// (a video tool may take up to five seconds for one file, and the images
// behind it should not wait), at most 64, and never more than the open-file
// limit allows.
std::size_t DefaultWorkers();

// The process's limit of open files (descriptors), or 0 when there is none
// worth minding.
std::size_t OpenFileLimit();

}  // namespace tarvex::app
