// Linux builds: the keeper is a child subreaper, so nothing the program
// starts outlives its run, also processes in sessions of their own and
// daemons (the rows of exec_posix.cpp that need it); and it keeps its
// promises where the system hides the null device or /proc. The portable
// build's limits are in keeper_posix.cpp.
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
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
  // Without the null device the program's start fails, in the system's words,
  // which name the null device, not the program that is there.
  if (::mount("none", "/dev", "tmpfs", 0, nullptr) != 0) {
    return 77;
  }
  auto failed = exec::Run({.program = program, .timeout = std::chrono::seconds(30)});
  if (failed || failed.error().Message() !=
                    "fork/exec " + program + ": open /dev/null: no such file or directory") {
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

// The user id of a process, -1 when it is gone.
long UserOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) == 0) {
      return std::stol(line.substr(4));
    }
  }
  return -1;
}

// In a child process that has become an unprivileged user: a tool that leaves
// a daemon of root's, which the keeper may not signal, costs its run the
// keeper's second of trying and no more; the keeper then ends and is never
// met again, so six trivial runs after it take no longer than usual. The exit
// status is 0 when all was as expected, else the number of the check that
// failed (77: nobody cannot reach the tool).
int runAsNobody(const std::string& tool, const std::string& trivial) {
  constexpr uid_t kNobody = 65534;
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
    return 1;
  }
  if (::access(tool.c_str(), X_OK) != 0) {
    return 77;  // the temporary folder is out of nobody's reach
  }
  using std::chrono::steady_clock;
  const auto timeout = std::chrono::seconds(5);
  auto started = steady_clock::now();
  auto outcome = exec::Run({.program = tool, .timeout = timeout});
  if (!outcome || outcome->timed_out || outcome->exit_code != 0 || outcome->out != "done") {
    return 2;
  }
  // The keeper's second of trying, and room; far below the deadline.
  if (steady_clock::now() - started >= std::chrono::milliseconds(2500)) {
    return 3;
  }
  started = steady_clock::now();
  for (int i = 0; i < 6; ++i) {
    auto quick = exec::Run({.program = trivial, .timeout = timeout});
    if (!quick || quick->out != "ping") {
      return 4;
    }
  }
  return steady_clock::now() - started < std::chrono::seconds(1) ? 0 : 5;
}

TEST(KeeperLinuxTest, AnOrphanTheKeeperMayNotSignalCostsItsRunOneSecondAtMost) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to install a setuid-root tool and run as another user";
  }
  testing::TempDir dir;
  struct statvfs mount {};
  if (::statvfs(dir.Path().c_str(), &mount) != 0 || (mount.f_flag & ST_NOSUID) != 0) {
    GTEST_SKIP() << "the temporary folder's file system ignores setuid bits";
  }
  const std::string tool = testing::InstallStub(
      dir, "", "tool",
      {{"root", "1"}, {"daemon", "60000"}, {"pids", dir.Join("pids.txt")}, {"stdout", "done"}});
  const std::string trivial = testing::InstallStub(dir, "", "echo", {{"stdout", "ping"}});
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(tool.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(tool.c_str(), 04755), 0);
  ASSERT_EQ(::chmod(trivial.c_str(), 0755), 0);

  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(runAsNobody(tool, trivial));
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << "another user cannot reach the temporary folder " << dir.Path();
  }
  std::vector<pid_t> pids = testing::NotedPids(dir, "pids.txt");
  ASSERT_EQ(pids.size(), 1U);
  EXPECT_EQ(UserOf(pids[0]), 0) << "the daemon, root's, outlived the keeper that could not kill it";
  ::kill(pids[0], SIGKILL);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "check " << WEXITSTATUS(status) << " failed";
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
