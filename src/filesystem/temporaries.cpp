#include "filesystem/temporaries.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "os/os.hpp"

namespace tarvex::filesystem {

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::uint64_t, std::string> paths;
  std::uint64_t next = 1;
  // Temporary files that a step holds open now (HoldTemporary); the
  // removal waits for them.
  int held = 0;
  std::condition_variable letGo;
  // Set once, under mu, by the first ending signal.
  std::atomic<bool> ending{false};
};

void removeAllAndHold();

// Never destroyed: the thread of the ending signals may use it while the
// process ends. Made on first use, which also sets the ending hook.
Registry& registry() {
  static auto* r = [] {
    auto* made = new Registry();
    os::OnEnding(&removeAllAndHold);
    return made;
  }();
  return *r;
}

// After an ending signal nothing is made, published or forgotten any more:
// the caller waits for the process to end, and its file is removed.
void holdIfEnding(Registry& r, std::unique_lock<std::mutex>& lock) {
  while (r.ending.load()) {
    r.letGo.wait(lock);
  }
}

// Makes Ending true, waits until no step holds a temporary file open, then
// takes the lock for good and removes every file; the process ends right
// after.
void removeAllAndHold() {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  r.ending.store(true);
  // Steps that hold a temporary file open see Ending and stop; a file held
  // open may not be removable until they let go of it.
  r.letGo.wait(lock, [&r] { return r.held == 0; });
  for (const auto& [token, path] : r.paths) {
    removeTemporaryFile(path);
  }
  lock.release();  // never unlocked: the process is about to end
}

}  // namespace

std::uint64_t TrackTemporary(const std::function<bool()>& create, std::string path) {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  holdIfEnding(r, lock);
  if (!create()) {
    return 0;
  }
  const std::uint64_t token = r.next++;
  r.paths.emplace(token, std::move(path));
  return token;
}

void UntrackTemporary(std::uint64_t token, const std::function<void()>& done) {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  holdIfEnding(r, lock);
  if (done) {
    done();
  }
  r.paths.erase(token);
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

}  // namespace tarvex::filesystem
