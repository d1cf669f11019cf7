#include "os/temporaries.hpp"

#include <map>
#include <mutex>

#include "os/os.hpp"

namespace tarvex::os {

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::uint64_t, std::function<void()>> removers;
  std::uint64_t next = 1;
};

// Never destroyed: the thread of the ending signals may use it while the
// process ends.
Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

}  // namespace

std::uint64_t TrackTemporary(const std::function<bool()>& create, std::function<void()> remove) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  if (!create()) {
    return 0;
  }
  const std::uint64_t token = r.next++;
  r.removers.emplace(token, std::move(remove));
  return token;
}

void UntrackTemporary(std::uint64_t token, const std::function<void()>& done) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  if (done) {
    done();
  }
  r.removers.erase(token);
}

namespace detail {

void RemoveTemporariesAndHold() {
  Registry& r = registry();
  r.mu.lock();  // never released: no temporary file is made from now on
  for (auto& [token, remove] : r.removers) {
    remove();
  }
}

}  // namespace detail

}  // namespace tarvex::os
