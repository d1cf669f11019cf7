/*
 * Keeps one process-wide hook, atomic because the thread that runs it may not be the one that set
 * it.
 */
#include "os/ending.hpp"

#include <atomic>

#include "os/os.hpp"

namespace tarvex::os {

namespace {

std::atomic<void (*)()> hook{nullptr};

}  // namespace

void OnEnding(void (*run)()) { hook.store(run); }

namespace detail {

void RunEndingHook() {
  if (auto* run = hook.load(); run != nullptr) {
    run();
  }
}

}  // namespace detail

}  // namespace tarvex::os
