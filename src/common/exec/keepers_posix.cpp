/*
 * Passes keepers from run to run through one process-wide list: Take pops a waiting keeper or
 * forks a new one, GiveBack puts it back, and Retire closes its channel and reaps it. The mutex
 * covers the list alone; forking and reaping happen outside it, so neither holds up other threads.
 */
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "common/exec/exec.hpp"
#include "common/exec/keeper.hpp"
#include "common/exec/keepers.hpp"
#include "common/exec/platform.hpp"

namespace tarvex::exec {

namespace keepers {

namespace {

struct Waiting {
  std::mutex mutex;
  std::vector<Keeper> keepers;  // guarded by mutex
};

// Made once and never destroyed: a run may end while the process ends.
Waiting& waiting() {
  static Waiting* const keepers = new Waiting;
  return *keepers;
}

// Where the keeper's loop that closes descriptors one by one may stop.
int descriptorBound() {
  constexpr rlim_t kMost = 65536;
  rlimit limit{};
  // A soft limit of 1024 gives 1024; a larger one than kMost, no limit at all or a failed call
  // gives 65536, so the cast always fits an int.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur > kMost) {
    return static_cast<int>(kMost);
  }
  return static_cast<int>(limit.rlim_cur);
}

std::expected<Keeper, int> fork() {
  int ends[2];
  if (!platform::MakeChannel(ends)) {
    return std::unexpected(errno);
  }
  Keeper keeper;
  keeper.channel.Reset(ends[0]);
  // Closes this process's copy of the keeper's end on every return below, failures included; the
  // child never leaves RunKeeper, so its own copy stays open.
  const Fd theirs(ends[1]);
  const keeper::Start start{.channel = theirs.Get(), .fd_bound = descriptorBound()};
  keeper.pid = platform::ForkKeeper();
  if (keeper.pid == 0) {
    keeper::RunKeeper(start);
  }
  if (keeper.pid < 0) {
    return std::unexpected(errno);
  }
  return keeper;
}

}  // namespace

std::expected<Keeper, int> Take() {
  {
    Waiting& all = waiting();
    std::lock_guard lock(all.mutex);
    if (!all.keepers.empty()) {
      Keeper keeper = std::move(all.keepers.back());
      all.keepers.pop_back();
      return keeper;
    }
  }
  return fork();
}

void GiveBack(Keeper keeper) {
  Waiting& all = waiting();
  std::lock_guard lock(all.mutex);
  all.keepers.push_back(std::move(keeper));
}

void Retire(Keeper& keeper) {
  // Must come before the wait: the keeper exits only once its channel closes, so waitpid would
  // otherwise block.
  keeper.channel.Close();
  if (keeper.pid > 0) {
    int status = 0;
    while (::waitpid(keeper.pid, &status, 0) == -1 && errno == EINTR) {
    }
  }
  keeper.pid = -1;
}

void RetireWaiting() {
  std::vector<Keeper> ending;
  {
    Waiting& all = waiting();
    std::lock_guard lock(all.mutex);
    ending.swap(all.keepers);
  }
  for (Keeper& keeper : ending) {
    Retire(keeper);
  }
}

}  // namespace keepers

void EndIdleKeepers() { keepers::RetireWaiting(); }

}  // namespace tarvex::exec
