#include "os/temporaries.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "os/os.hpp"

namespace tarvex::os {

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::uint64_t, std::function<void()>> removers;
  std::uint64_t next = 1;
  // Temporary files that a step holds open now (HoldTemporary); the
  // removal waits for them.
  int held = 0;
  std::condition_variable letGo;
  // Set once, under mu, by the first ending signal.
  std::atomic<bool> ending{false};
};

// Never destroyed: the thread of the ending signals may use it while the
// process ends.
Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

// After an ending signal nothing is made, published or forgotten any more:
// the caller waits for the process to end, and its file is removed.
void holdIfEnding(Registry& r, std::unique_lock<std::mutex>& lock) {
  while (r.ending.load()) {
    r.letGo.wait(lock);
  }
}

}  // namespace

std::uint64_t TrackTemporary(const std::function<bool()>& create, std::function<void()> remove) {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  holdIfEnding(r, lock);
  if (!create()) {
    return 0;
  }
  const std::uint64_t token = r.next++;
  r.removers.emplace(token, std::move(remove));
  return token;
}

void UntrackTemporary(std::uint64_t token, const std::function<void()>& done) {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  holdIfEnding(r, lock);
  if (done) {
    done();
  }
  r.removers.erase(token);
}

bool HoldTemporary() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  if (r.ending.load()) {
    return false;
  }
  ++r.held;
  return true;
}

void LetGoTemporary() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  --r.held;
  r.letGo.notify_all();
}

bool Ending() { return registry().ending.load(std::memory_order_relaxed); }

namespace detail {

void RemoveTemporariesAndHold() {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  r.ending.store(true);
  // Steps that hold a temporary file open see Ending and stop; a file held
  // open may not be removable until they let go of it.
  r.letGo.wait(lock, [&r] { return r.held == 0; });
  for (auto& [token, remove] : r.removers) {
    remove();
  }
  lock.release();  // never unlocked: the process is about to end
}

}  // namespace detail

}  // namespace tarvex::os
