#include "app/pool.hpp"

#include <algorithm>
#include <system_error>

namespace tarvex::app {

void WaitGroup::Add(std::size_t n) {
  std::lock_guard lock(mutex_);
  count_ += n;
}

void WaitGroup::Done() {
  std::lock_guard lock(mutex_);
  if (count_ > 0 && --count_ == 0) {
    zero_.notify_all();
  }
}

void WaitGroup::Wait() {
  std::unique_lock lock(mutex_);
  zero_.wait(lock, [this] { return count_ == 0; });
}

Pool::Pool(std::size_t workers, std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)) {
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // work on with the threads that did start
    }
  }
}

Pool::~Pool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  notEmpty_.notify_all();
  for (auto& t : threads_) {
    t.join();
  }
}

void Pool::Submit(std::function<void()> task) {
  if (threads_.empty()) {
    task();  // no thread could be started: run in the caller's thread
    return;
  }
  {
    std::unique_lock lock(mutex_);
    if (queue_.size() >= capacity_) {
      // Full: wait until half of it is taken, so that the walk is woken once
      // per half queue rather than once per task.
      notFull_.wait(lock, [this] { return queue_.size() <= capacity_ / 2; });
    }
    queue_.push_back(std::move(task));
  }
  notEmpty_.notify_one();
}

void Pool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      notEmpty_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) {
        return;  // closing and drained
      }
      task = std::move(queue_.front());
      queue_.pop_front();
      if (queue_.size() == capacity_ / 2) {
        notFull_.notify_all();
      }
    }
    task();
  }
}

std::size_t DefaultWorkers() {
  std::size_t hw = std::thread::hardware_concurrency();
  std::size_t n = std::clamp<std::size_t>(4 * std::max<std::size_t>(hw, 1), 8, 64);
  // A task holds up to two files (a copy's source and destination) and, for
  // a video, the pipes of the measuring tool: keep a margin of 8 per worker
  // and 32 for the rest of the process.
  if (std::size_t limit = OpenFileLimit(); limit != 0) {
    std::size_t budget = limit > 40 ? (limit - 32) / 8 : 1;
    n = std::min(n, budget);
  }
  return std::max<std::size_t>(n, 1);
}

}  // namespace tarvex::app
