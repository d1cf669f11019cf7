#pragma once

// POSIX helpers of the runner's tests: the ids a stub tool noted, whether a
// process still exists, and what this process has left unreaped.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/exec/exec.hpp"
#include "support/tempdir.hpp"

namespace tarvex::testing {

// The ids in a stub's pids file (its instruction pids=<path>), in order.
inline std::vector<pid_t> NotedPids(const TempDir& dir, const std::string& file) {
  std::vector<pid_t> pids;
  if (dir.Exists(file)) {
    std::istringstream in(dir.ReadFile(file));
    for (pid_t pid = 0; in >> pid;) {
      pids.push_back(pid);
    }
  }
  return pids;
}

// Whether the process still exists; a zombie counts.
inline bool Exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Expects each process gone, and kills those that are not.
inline void ExpectGone(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) {
    EXPECT_FALSE(Exists(pid)) << "process " << pid << " outlived its run";
    if (Exists(pid)) {
      ::kill(pid, SIGKILL);
    }
  }
}

// Expects each process killed. One that is not this keeper's child (the
// portable keeper kills its program's group but reaps only the program) may
// still be dying, or wait for its new parent to reap it, when the run
// returns: it is given up to 30 seconds to go.
inline void ExpectGoneSoon(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) {
    for (int i = 0; i < 3000 && Exists(pid); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ExpectGone(pids);
}

// Nothing this process started is left unreaped. The keepers that wait for
// the next run are children too, and are ended first.
inline void ExpectNoChildLeft() {
  exec::EndIdleKeepers();
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace tarvex::testing
