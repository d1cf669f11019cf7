// The portable POSIX build (and every POSIX system but Linux): the keeper
// cannot adopt orphans, so the end of a run kills the program's process
// group, and a descendant that has left the group escapes. Linux builds test
// keeper_linux.cpp instead.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/exec/exec.hpp"
#include "stubtool/stub.hpp"
#include "support/processes.hpp"
#include "support/tempdir.hpp"

namespace tarvex::testing {
bool KeeperAdoptsOrphans() { return false; }
}  // namespace tarvex::testing

namespace tarvex::exec {
namespace {

TEST(KeeperPosixTest, OnlyADescendantThatLeftTheGroupEscapes) {
  testing::TempDir dir;
  std::string program = testing::InstallStub(dir, "", "tool",
                                             {{"group_child", "60000"},
                                              {"daemon", "60000"},
                                              {"pids", dir.Join("pids.txt")},
                                              {"stdout", "done"}});
  auto outcome = exec::Run({.program = program, .timeout = std::chrono::seconds(120)});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().Message();
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_EQ(outcome->out, "done");
  std::vector<pid_t> pids = testing::NotedPids(dir, "pids.txt");
  ASSERT_EQ(pids.size(), 2U);  // the daemon, then the child in the group
  EXPECT_TRUE(testing::Exists(pids[0])) << "the daemon, in a session of its own";
  ::kill(pids[0], SIGKILL);
  testing::ExpectGoneSoon({pids[1]});
  testing::ExpectNoChildLeft();
}

}  // namespace
}  // namespace tarvex::exec
