// Linux builds: the keeper is a child subreaper, so nothing the program
// starts outlives its run, also processes in sessions of their own and
// daemons (the rows of exec_posix.cpp that need it); and it keeps its
// promises where the system hides the null device or /proc. The portable
// build's limits are in keeper_posix.cpp.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/exec/exec.hpp"
#include "stubtool/stub.hpp"
#include "support/processes.hpp"
#include "support/tempdir.hpp"

namespace tarvex::testing {

// Tried in a child process, as the keeper does it.
bool KeeperAdoptsOrphans() {
  static const bool adopts = [] {
    const pid_t child = ::fork();
    if (child == 0) {
      ::_exit(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }();
  return adopts;
}

}  // namespace tarvex::testing

namespace tarvex::exec {
namespace {

// What a child process in a mount namespace of its own found, as its exit
// status: 0 when all was as expected, 77 when the system refused the
// namespace, else the number of the check that failed.
int checkWithout(const testing::TempDir& dir, const std::string& program) {
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return 77;
  }
  // Without the null device the program's start fails, in the system's words.
  if (::mount("none", "/dev", "tmpfs", 0, nullptr) != 0) {
    return 77;
  }
  auto failed = exec::Run({.program = program, .timeout = std::chrono::seconds(30)});
  if (failed ||
      failed.error().Message() != "fork/exec " + program + ": no such file or directory") {
    return 1;
  }
  ::umount("/dev");
  // Without /proc the keeper cannot see what the program left outside its
  // group: it kills the group and ends the run without waiting for the rest.
  if (::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
    return 77;
  }
  const auto timeout = std::chrono::seconds(3);
  const auto started = std::chrono::steady_clock::now();
  auto outcome = exec::Run({.program = program, .timeout = timeout});
  if (!outcome || outcome->timed_out || outcome->out != "done") {
    return 2;
  }
  if (std::chrono::steady_clock::now() - started >= timeout) {
    return 3;
  }
  return testing::NotedPids(dir, "pids.txt").size() == 2 ? 0 : 4;
}

TEST(KeeperLinuxTest, WithoutTheNullDeviceOrProcARunStillEndsInTime) {
  testing::TempDir dir;
  std::string program = testing::InstallStub(dir, "", "tool",
                                             {{"daemon", "60000"},
                                              {"group_child", "60000"},
                                              {"pids", dir.Join("pids.txt")},
                                              {"stdout", "done"}});
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(checkWithout(dir, program));
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << "this system refuses a mount namespace";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "check " << WEXITSTATUS(status) << " failed";
  std::vector<pid_t> pids = testing::NotedPids(dir, "pids.txt");
  ASSERT_EQ(pids.size(), 2U);  // the daemon, then the child in the group
  ::kill(pids[0], SIGKILL);    // out of the keeper's sight
  testing::ExpectGoneSoon({pids[1]});
}

}  // namespace
}  // namespace tarvex::exec
