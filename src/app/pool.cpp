#include "app/pool.hpp"

#include <algorithm>
#include <system_error>

namespace tarvex::app {

Pool::Pool(std::size_t workers, std::size_t capacity, std::size_t maxWorkers)
    : capacity_(std::max<std::size_t>(capacity, 1)), maxWorkers_(std::max(maxWorkers, workers)) {
  threads_.reserve(maxWorkers_);
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < workers; ++i) {
    if (!startWorker()) {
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
  // No worker starts once closing_ is set, so threads_ no longer changes.
  for (auto& t : threads_) {
    t.join();
  }
}

bool Pool::startWorker() {
  if (threads_.size() >= maxWorkers_) {
    return false;
  }
  slots_.emplace_back();
  try {
    threads_.emplace_back([this, slot = slots_.size() - 1] { work(slot); });
  } catch (const std::system_error&) {
    slots_.pop_back();
    maxWorkers_ = threads_.size();  // the system will give no more
    return false;
  }
  return true;
}

std::size_t Pool::Workers() {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void Pool::growIfStalled() {
  if (queue_.empty() || idle_ > 0 || threads_.size() >= maxWorkers_ || closing_) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  bool grow = threads_.size() < kColdWorkers && now - lastDiskRead_ < kColdFor &&
              now - lastStart_ > kGrowEvery;
  if (!grow) {
    grow = true;
    for (const Slot& s : slots_) {
      if (!s.busy || now - s.since < kStall) {
        grow = false;  // a worker will be free soon enough
        break;
      }
    }
  }
  if (grow && startWorker()) {
    lastStart_ = now;
  }
}

void Pool::Submit(std::function<void()> task) { push(std::move(task), true); }

void Pool::Spawn(std::function<void()> task) { push(std::move(task), false); }

void Pool::push(std::function<void()> task, bool bounded) {
  std::unique_lock lock(mutex_);
  if (threads_.empty()) {
    lock.unlock();
    task();  // no thread could be started: run in the caller's thread
    return;
  }
  if (bounded && queue_.size() >= capacity_) {
    // Full: wait until half of it is taken, so that the walk is woken once
    // per half queue rather than once per task; meanwhile watch for stalls.
    while (queue_.size() > capacity_ / 2) {
      growIfStalled();
      notFull_.wait_for(lock, kTick);
    }
  }
  queue_.push_back(std::move(task));
  const bool wake = idle_ > 0;
  growIfStalled();
  lock.unlock();
  if (wake) {
    notEmpty_.notify_one();
  }
}

void Pool::Wait() {
  std::unique_lock lock(mutex_);
  while (!queue_.empty() || running_ > 0) {
    growIfStalled();
    notFull_.wait_for(lock, kTick);
  }
}

void Pool::work(std::size_t slot) {
  std::uint64_t diskReads = ThreadDiskReads();
  unsigned tasks = 0;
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
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    if (queue_.size() == capacity_ / 2) {
      notFull_.notify_all();
    }
    ++running_;
    slots_[slot] = Slot{std::chrono::steady_clock::now(), true};
    lock.unlock();
    task();
    bool fromDisk = false;
    if (++tasks % kSampleEvery == 0) {
      const std::uint64_t now = ThreadDiskReads();
      fromDisk = now != diskReads;
      diskReads = now;
    }
    lock.lock();
    slots_[slot].busy = false;
    if (fromDisk) {
      lastDiskRead_ = std::chrono::steady_clock::now();
    }
    growIfStalled();
    if (--running_ == 0 && queue_.empty()) {
      notFull_.notify_all();  // for Wait
    }
  }
}

std::size_t DefaultWorkers() {
  const std::size_t hw = std::thread::hardware_concurrency();
  return std::min(std::max<std::size_t>(hw, 2), MaxWorkers());
}

std::size_t MaxWorkers() {
  std::size_t n = 64;
  // A worker holds the files of its batch open at once, and as many again
  // whose closing is queued; a task adds up to two (a copy's source and
  // destination) and, for a video, the pipes of the measuring tool. Keep
  // that margin per worker and 32 for the rest of the process.
  constexpr std::size_t kPerWorker = 2 * kBatchFiles + 8;
  if (std::size_t limit = OpenFileLimit(); limit != 0) {
    std::size_t budget = limit > 32 + kPerWorker ? (limit - 32) / kPerWorker : 1;
    n = std::min(n, budget);
  }
  return std::max<std::size_t>(n, 1);
}

}  // namespace tarvex::app
