// Linux builds: the keeper is a child subreaper, so nothing the program
// starts outlives its run, also processes in sessions of their own and
// daemons. The portable build's limits are in keeper_posix.cpp.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/exec/exec.hpp"
#include "common/exec/platform.hpp"
#include "common/processes.hpp"
#include "stubtool/stub.hpp"
#include "support/tempdir.hpp"

namespace tarvex::exec {
namespace {

// The deadline takes every descendant, also one in a session (and so a
// process group) of its own; a run that ends by itself takes along what the
// program left behind. Everything is reaped. The keeper finds its children
// in its children list, or where the kernel keeps none, by reading every
// process's parent in /proc: both ways are tried.
TEST(KeeperLinuxTest, NothingOfTheProgramOutlivesItsRun) {
  struct Row {
    std::string name;
    testing::StubScript script;
    bool timed_out;
  };
  const std::vector<Row> rows = {
      {"session child, program past the deadline",
       {{"setsid_child", "60000"}, {"sleep_ms", "60000"}},
       true},
      {"session child holding the pipes, program ended", {{"setsid_child", "60000"}}, true},
      {"daemon, program past the deadline", {{"daemon", "60000"}, {"sleep_ms", "60000"}}, true},
      {"daemon, program ended", {{"daemon", "60000"}, {"stdout", "done"}}, false},
  };
  for (bool scan_proc : {false, true}) {
    platform::scan_proc_for_tests = scan_proc;
    EndIdleKeepers();  // a keeper takes the setting when it starts
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name + (scan_proc ? ", children found in /proc" : ""));
      testing::TempDir dir;
      testing::StubScript script = row.script;
      script.emplace_back("pids", dir.Join("pids.txt"));
      std::string program = testing::InstallStub(dir, "", "tool", script);
      auto outcome = exec::Run({.program = program, .timeout = std::chrono::milliseconds(1000)});
      ASSERT_TRUE(outcome.has_value()) << outcome.error().Message();
      EXPECT_EQ(outcome->timed_out, row.timed_out);
      std::vector<pid_t> pids = testing::NotedPids(dir, "pids.txt");
      EXPECT_EQ(pids.size(), 1U);
      testing::ExpectGone(pids);
      testing::ExpectNoChildLeft();
    }
  }
  platform::scan_proc_for_tests = false;
  EndIdleKeepers();
}

// One run's keeper leaves another run's adopted orphans alone: the long
// run's daemon outlives the short run's deadline, which takes the short
// run's own daemon and session child, and goes with the end of its own run.
TEST(KeeperLinuxTest, AKeeperKillsOnlyItsOwnRunsOrphans) {
  testing::TempDir dir;
  dir.MakeDir("long");
  dir.MakeDir("short");
  std::string long_program = testing::InstallStub(
      dir, "long", "tool",
      {{"daemon", "60000"}, {"pids", dir.Join("long/pids.txt")}, {"wait_file", dir.Join("go")}});
  std::string short_program = testing::InstallStub(dir, "short", "tool",
                                                   {{"daemon", "60000"},
                                                    {"setsid_child", "60000"},
                                                    {"sleep_ms", "60000"},
                                                    {"pids", dir.Join("short/pids.txt")}});
  std::optional<Result<Outcome>> long_outcome;
  std::thread long_run([&] {
    long_outcome = exec::Run({.program = long_program, .timeout = std::chrono::seconds(120)});
  });
  for (int i = 0; i < 3000 && testing::NotedPids(dir, "long/pids.txt").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto short_outcome =
      exec::Run({.program = short_program, .timeout = std::chrono::milliseconds(1000)});
  ASSERT_TRUE(short_outcome.has_value());
  EXPECT_TRUE(short_outcome->timed_out);
  testing::ExpectGone(testing::NotedPids(dir, "short/pids.txt"));
  std::vector<pid_t> long_pids = testing::NotedPids(dir, "long/pids.txt");
  ASSERT_EQ(long_pids.size(), 1U);
  EXPECT_TRUE(testing::Exists(long_pids[0])) << "another run's daemon was killed";

  dir.WriteFile("go", "");
  long_run.join();
  ASSERT_TRUE(long_outcome && long_outcome->has_value());
  EXPECT_FALSE((*long_outcome)->timed_out);
  testing::ExpectGone(long_pids);
  testing::ExpectNoChildLeft();
}

}  // namespace
}  // namespace tarvex::exec
