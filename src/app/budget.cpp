#include "app/budget.hpp"

#include <algorithm>
#include <utility>

#include "app/pool.hpp"
#include "common/exec/exec.hpp"

namespace tarvex::app {

namespace {

// The standard streams, the walk's open folder, what the process inherited.
constexpr std::size_t kReserve = 8;
// Per image worker beside its batch: its submission queue, and a copy's
// source and destination.
constexpr std::size_t kWorkerExtra = 3;
constexpr std::size_t kMostBatchFiles = 32;

}  // namespace

Shares ShareDescriptors(std::size_t limit, std::size_t workers, std::size_t toolSlots) {
  if (limit == 0) {
    return Shares{kMostBatchFiles, std::max(workers, kMostWorkers)};
  }
  workers = std::max<std::size_t>(workers, 1);
  const std::size_t free = limit > kReserve ? limit - kReserve : 0;
  // The tools take at most half: a run of images alone should not crawl
  // because videos might come.
  const std::size_t tools = std::min(free / 2, toolSlots * exec::kDescriptorsPerToolRun);
  const std::size_t images = free - tools;
  const std::size_t perWorker = images / workers;
  Shares shares;
  shares.batchFiles = std::clamp<std::size_t>(
      perWorker > kWorkerExtra ? (perWorker - kWorkerExtra) / 2 : 0, 1, kMostBatchFiles);
  const std::size_t fullWorker = 2 * kMostBatchFiles + kWorkerExtra;
  shares.mostWorkers = std::clamp(images / fullWorker, workers, std::max(workers, kMostWorkers));
  return shares;
}

std::uint64_t Descriptors::Mark() {
  std::lock_guard lock(mutex_);
  return releases_;
}

void Descriptors::Released() {
  {
    std::lock_guard lock(mutex_);
    ++releases_;
  }
  released_.notify_all();
}

bool Descriptors::Await(std::uint64_t mark, bool& alone) {
  std::unique_lock lock(mutex_);
  ++waiting_;
  while (releases_ == mark) {
    if (working_ <= waiting_) {
      --waiting_;
      // Not counted as waiting while it tries: the others wait on.
      return !std::exchange(alone, true);
    }
    released_.wait(lock);
  }
  --waiting_;
  return true;
}

void Descriptors::begin() {
  std::lock_guard lock(mutex_);
  ++working_;
}

void Descriptors::end() {
  {
    std::lock_guard lock(mutex_);
    --working_;
    ++releases_;
  }
  released_.notify_all();
}

}  // namespace tarvex::app
