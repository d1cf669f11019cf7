#pragma once

#include <mutex>

namespace tarvex {

// Takes mutex, first trying for a short while before sleeping on it: meant
// for a lock held only for the span of one short system call, where a
// waiter that spins gets it sooner and at less cost than one that sleeps
// and has to be woken. bench/log_lock.cpp measures it against a plain lock;
// the log streams' lock is the one user (without it, a warm `list -r` over
// the bench corpus took 1.05 and 1.19 times as long in two runs).
inline std::unique_lock<std::mutex> LockSpinning(std::mutex& mutex) {
  constexpr int kTries = 64;
  std::unique_lock lock(mutex, std::try_to_lock);
  for (int i = 0; !lock.owns_lock() && i < kTries; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
    (void)lock.try_lock();
  }
  if (!lock.owns_lock()) {
    lock.lock();
  }
  return lock;
}

}  // namespace tarvex
