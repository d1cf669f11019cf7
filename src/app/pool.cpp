#include "app/pool.hpp"

#include <algorithm>
#include <system_error>

namespace tarvex::app {

Pool::Pool(std::size_t workers, std::size_t capacity, std::size_t coldWorkers, DiskReads diskReads)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      startWorkers_(std::max<std::size_t>(workers, 1)),
      coldWorkers_(std::max(coldWorkers, startWorkers_)),
      diskReads_(std::move(diskReads)) {
  threads_.reserve(coldWorkers_);
}

Pool::~Pool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  notEmpty_.notify_all();
  // No worker starts once closing_ is set, so threads_ no longer changes.
  for (auto& t : threads_) {
    t.join();
  }
  // The workers' scratch goes with the pool, after its threads.
}

bool Pool::startWorker() {
  if (threads_.size() >= coldWorkers_ || closing_) {
    return false;
  }
  Scratch& scratch = scratch_.emplace_back();
  try {
    threads_.emplace_back([this, &scratch] { work(scratch); });
  } catch (const std::system_error&) {
    scratch_.pop_back();
    coldWorkers_ = std::max<std::size_t>(threads_.size(), 1);  // the system gives no more
    return false;
  }
  return true;
}

std::size_t Pool::Workers() {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void Pool::Submit(Task task) { push(std::move(task), true); }

void Pool::Post(Task task) { push(std::move(task), false); }

void Pool::push(Task task, bool bounded) {
  std::unique_lock lock(mutex_);
  if (idle_ == 0 && threads_.size() < startWorkers_ && !startWorker() && threads_.empty()) {
    lock.unlock();
    Scratch scratch;
    task(scratch);  // no thread could be started: run in the caller's thread
    return;
  }
  if (bounded && queue_.size() >= capacity_) {
    // Full: wait until half of it is taken, so that the walk is woken once
    // per half queue rather than once per task.
    notFull_.wait(lock, [this] { return queue_.size() <= capacity_ / 2; });
  }
  queue_.push_back(std::move(task));
  const bool wake = idle_ > 0;
  lock.unlock();
  if (wake) {
    notEmpty_.notify_one();
  }
}

void Pool::Wait() {
  std::unique_lock lock(mutex_);
  notFull_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void Pool::work(Scratch& scratch) {
  // A pool that cannot grow needs no look at the disk.
  const bool watch = coldWorkers_ > startWorkers_;
  std::uint64_t reads = watch ? diskReads_() : 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (closing_) {
        return;  // closing and drained
      }
      ++idle_;
      notEmpty_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      --idle_;
      continue;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    if (queue_.size() == capacity_ / 2) {
      notFull_.notify_all();
    }
    ++running_;
    lock.unlock();
    task(scratch);
    bool fromDisk = false;
    if (watch) {
      const std::uint64_t now = diskReads_();
      fromDisk = now != reads;
      reads = now;
    }
    lock.lock();
    if (fromDisk && !queue_.empty() && idle_ == 0) {
      startWorker();
    }
    if (--running_ == 0 && queue_.empty()) {
      notFull_.notify_all();  // for Wait
    }
  }
}

std::size_t DefaultWorkers() {
  const std::size_t hw = std::thread::hardware_concurrency();
  return std::max<std::size_t>(hw, 2);
}

std::size_t ToolSlots() {
  const std::size_t hw = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(hw, 1, 256);
}

}  // namespace tarvex::app
