#include "app/pool.hpp"

#include <algorithm>
#include <system_error>

namespace tarvex::app {

namespace {

// a - b, or 0 where a clock went back.
std::uint64_t Since(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

std::size_t MoreWorkers(const os::ThreadTimes& spent) {
  const std::uint64_t busy = spent.running + spent.ready;
  const std::uint64_t blocked = Since(spent.wall, busy);
  if (4 * blocked <= busy) {
    return 0;
  }
  const std::uint64_t more = std::max<std::uint64_t>(blocked / std::max<std::uint64_t>(busy, 1), 1);
  return static_cast<std::size_t>(std::min<std::uint64_t>(more, kMostWorkers));
}

Pool::Pool(std::size_t workers, std::size_t capacity, std::size_t mostWorkers, Clock clock,
           std::uint64_t span)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      startWorkers_(std::max<std::size_t>(workers, 1)),
      mostWorkers_(std::max(mostWorkers, startWorkers_)),
      clock_(std::move(clock)),
      span_(span) {
  threads_.reserve(mostWorkers_);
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
  if (threads_.size() >= mostWorkers_ || closing_) {
    return false;
  }
  Scratch& scratch = scratch_.emplace_back();
  try {
    threads_.emplace_back([this, &scratch] { work(scratch); });
  } catch (const std::system_error&) {
    scratch_.pop_back();
    mostWorkers_ = std::max<std::size_t>(threads_.size(), 1);  // the system gives no more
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
  // A pool that cannot grow, or no longer can, needs no look at the clock.
  bool watch = mostWorkers_ > startWorkers_;
  os::ThreadTimes last;
  os::ThreadTimes spent;  // over whole tasks, since the last decision
  bool waited = false;    // the last decision found the worker blocked
  bool idled = true;      // since last: the time waiting for a task is no task's
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (closing_) {
        return;  // closing and drained
      }
      ++idle_;
      notEmpty_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      --idle_;
      idled = true;
      continue;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    if (queue_.size() == capacity_ / 2) {
      notFull_.notify_all();
    }
    ++running_;
    lock.unlock();
    if (watch && idled) {
      last = clock_();
      idled = false;
    }
    task(scratch);
    std::size_t more = 0;
    if (watch) {
      const os::ThreadTimes now = clock_();
      spent.wall += Since(now.wall, last.wall);
      spent.running += Since(now.running, last.running);
      spent.ready += Since(now.ready, last.ready);
      last = now;
      if (spent.wall >= span_) {
        // Two spans in a row: a wait that comes once (the run's first look
        // for a video tool, a lock) starts none.
        const std::size_t found = MoreWorkers(spent);
        more = waited ? found : 0;
        waited = found > 0;
        spent = {};
      }
    }
    lock.lock();
    if (more > 0 && idle_ == 0) {
      // No more than the queued tasks could keep busy.
      for (more = std::min(more, queue_.size()); more > 0 && startWorker(); --more) {
      }
    }
    watch = watch && threads_.size() < mostWorkers_;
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
