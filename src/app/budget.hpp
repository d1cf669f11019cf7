#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "common/descriptors.hpp"
#include "common/error.hpp"

namespace tarvex::app {

// How a run shares the open-file limit out: the files of an image worker's
// batch, and how far waiting may grow the image workers, once the tool
// slots have their part. Every descriptor the run may hold at once is
// counted: per image worker its batch twice (open, then closing), its
// submission queue and a copy's source and destination (between batches,
// when those are closed, one to read the worker's own times); per tool slot
// exec::kDescriptorsPerToolRun; and a reserve for the standard streams, the
// walk's open folder and whatever the process inherited. Under a limit too
// low for even that, batches are of one file and the waits of Descriptors
// do the rest.
struct Shares {
  std::size_t batchFiles = 0;
  std::size_t mostWorkers = 0;
};
// limit: the open-file limit, 0 for none.
Shares ShareDescriptors(std::size_t limit, std::size_t workers, std::size_t toolSlots);

// The run's descriptors as they come and go: a task that finds none free
// (ErrNoDescriptors) waits here until another task has given some back, and
// tries again.
class Descriptors {
 public:
  // A stretch of work that may hold descriptors: a batch, a tool run, a
  // folder listing. Its end gives them back.
  class Work {
   public:
    explicit Work(Descriptors& d) : d_(d) { d_.begin(); }
    ~Work() { d_.end(); }
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

   private:
    Descriptors& d_;
  };

  // Taken before an attempt, for Await.
  std::uint64_t Mark();
  // Descriptors were given back (files closed, a tool run ended).
  void Released();
  // After an attempt that found no descriptor, from inside a Work: true at
  // once when some were given back since mark, else once some are. When
  // every other work under way waits too, each having given back what its
  // failed attempt held (two copies that each held a source when neither
  // could open a destination), no one gives any back, but one attempt alone
  // may succeed: the first to find this is let through (alone set) while the
  // others wait on. False for a task that tried alone already: the limit
  // leaves too few for it.
  bool Await(std::uint64_t mark, bool& alone);

  // Runs attempt until it succeeds, fails otherwise, or no descriptor can
  // come free. A process start refused for want of processes
  // (ErrNoProcesses) waits the same way: work that ends gives back its
  // processes with its descriptors.
  template <typename Attempt>
  auto Retry(Attempt attempt) {
    bool alone = false;
    for (;;) {
      const std::uint64_t mark = Mark();
      auto result = attempt();
      if (result || !(result.error().Is(ErrNoDescriptors) || result.error().Is(ErrNoProcesses)) ||
          !Await(mark, alone)) {
        return result;
      }
    }
  }

 private:
  void begin();
  void end();

  std::mutex mutex_;
  std::condition_variable released_;
  std::uint64_t releases_ = 0;
  std::size_t working_ = 0;
  std::size_t waiting_ = 0;
};

}  // namespace tarvex::app
