#pragma once

// POSIX helpers of the tests of the runner and of the tools' process trees:
// the ids a stub tool noted, whether a process still exists, and what this
// process has left unreaped.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/tempdir.hpp"

namespace tarvex::testing {

// Whether the keeper of a run adopts the orphans of its program (Linux
// builds, where the system lets a process become a child subreaper: qemu-user
// does not), so that it kills descendants that have left the program's
// process group. Defined by keeper_linux.cpp or keeper_posix.cpp.
bool KeeperAdoptsOrphans();

// The process ids in a text, in order.
inline std::vector<pid_t> ParsePids(const std::string& text) {
  std::vector<pid_t> pids;
  std::istringstream in(text);
  for (pid_t pid = 0; in >> pid;) {
    pids.push_back(pid);
  }
  return pids;
}

// The ids in a stub's pids file (its instruction pids=<path>), in order.
inline std::vector<pid_t> NotedPids(const TempDir& dir, const std::string& file) {
  return dir.Exists(file) ? ParsePids(dir.ReadFile(file)) : std::vector<pid_t>{};
}

// Whether the process still exists; a zombie counts.
inline bool Exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Whether any of the processes still runs: exists and is no zombie (one
// whose parent has gone may wait for a new parent that never reaps it).
inline bool AnyRunning(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto paren = line.rfind(')');
    if (Exists(pid) && (paren == std::string::npos || line.substr(paren + 2, 1) != "Z")) {
      return true;
    }
  }
  return false;
}

// Expects every process to have ended (a zombie counts as ended) within
// `within`.
inline void ExpectEndedSoon(const std::vector<pid_t>& pids,
                            std::chrono::milliseconds within = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (AnyRunning(pids) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(AnyRunning(pids)) << "a process still ran after " << within.count() << " ms";
}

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

// Nothing this process started is left unreaped.
inline void ExpectNoChildLeft() {
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace tarvex::testing
