#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace tarvex {

// One T for each thread that asks, made at its first call and kept until the
// process ends. Unlike a thread_local object it has no destructor to run when
// its thread ends: the MinGW runtime may run such destructors after it has
// already freed the thread's storage, and the process then dies at a
// worker's exit. Tag tells apart two uses of the same type.
template <typename T, typename Tag>
T& PerThread() {
  thread_local T* mine = nullptr;
  if (mine == nullptr) {
    static std::mutex mutex;
    static std::vector<std::unique_ptr<T>> all;
    auto made = std::make_unique<T>();
    mine = made.get();
    std::lock_guard lock(mutex);
    all.push_back(std::move(made));
  }
  return *mine;
}

}  // namespace tarvex
