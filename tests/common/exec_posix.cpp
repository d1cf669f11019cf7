// Behaviour of running programs that only POSIX systems have.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/descriptors.hpp"
#include "common/exec/exec.hpp"
#include "common/fd.hpp"
#include "common/processes.hpp"
#include "stubtool/stub.hpp"
#include "support/tempdir.hpp"

namespace tarvex::exec {
namespace {

// SIGPIPE ignored, as the program makes it at start (os::PrepareSignals): a
// program that ends without reading its input makes the runner's write fail.
class IgnoreSigpipe : public ::testing::Environment {
 public:
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
};
[[maybe_unused]] ::testing::Environment* const kIgnoreSigpipe =
    ::testing::AddGlobalTestEnvironment(new IgnoreSigpipe);

TEST(ExecPosixTest, SignalDeathIsAFailureOfItsOwn) {
  auto outcome = exec::Run({.program = "/bin/sh", .args = {"-c", "kill -9 $$"}});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().Message();
  EXPECT_EQ(outcome->signal, 9);
  EXPECT_EQ(outcome->exit_code, 128 + 9);
  EXPECT_FALSE(outcome->timed_out);

  auto result = ExecTimeout(30, "/bin/sh", {"-c", "kill -9 $$"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Message(), "signal: killed");
}

TEST(ExecPosixTest, StartFailureReadsLikeTheSystemsText) {
  testing::TempDir dir;
  std::string missing = dir.Join("missing");
  auto outcome = exec::Run({.program = missing});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().Message(), "fork/exec " + missing + ": no such file or directory");

  dir.WriteFile("not-executable", "#!/bin/sh\n");
  auto refused = exec::Run({.program = dir.Join("not-executable")});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(),
            "fork/exec " + dir.Join("not-executable") + ": permission denied");
}

// Only a regular file with an execute bit counts.
TEST(ExecPosixTest, LookPathSkipsWhatCannotBeExecuted) {
  testing::TempDir dir;
  dir.WriteFile("plain/ffprobe", "#!/bin/sh\n");
  ::chmod(dir.Join("plain/ffprobe").c_str(), 0644);
  dir.MakeDir("folder/ffprobe");
  std::string good = testing::InstallStub(dir, "good", "ffprobe", {});
  testing::ScopedEnv env("PATH",
                         dir.Join("plain") + ":" + dir.Join("folder") + ":" + dir.Join("good/"));
  auto found = LookPath("ffprobe");
  ASSERT_TRUE(found.has_value()) << found.error().Message();
  EXPECT_EQ(*found, good);
}

using testing::ExpectGoneSoon;
using testing::ExpectNoChildLeft;
using testing::NotedPids;

// The deadline takes the program and every process in its group, also one
// that holds the output pipes; a run that ends by itself takes along what the
// program left in its group. Nothing is left unreaped.
TEST(ExecPosixTest, TheRunEndsWithTheProgramsGroup) {
  struct Row {
    std::string name;
    testing::StubScript script;
    bool timed_out;
  };
  const std::vector<Row> rows = {
      {"children in the group, program past the deadline",
       {{"grandchild", "60000"}, {"group_child", "60000"}, {"sleep_ms", "60000"}},
       true},
      {"child in the group holding the pipes, program ended", {{"grandchild", "60000"}}, true},
      {"child in the group, program ended", {{"group_child", "60000"}, {"stdout", "done"}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempDir dir;
    testing::StubScript script = row.script;
    script.emplace_back("pids", dir.Join("pids.txt"));
    std::string program = testing::InstallStub(dir, "", "tool", script);
    auto outcome = exec::Run({.program = program, .timeout = std::chrono::milliseconds(1000)});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().Message();
    EXPECT_EQ(outcome->timed_out, row.timed_out);
    std::vector<pid_t> pids = NotedPids(dir, "pids.txt");
    EXPECT_FALSE(pids.empty());
    ExpectGoneSoon(pids);
    ExpectNoChildLeft();
  }
}

// One run's deadline leaves another run's processes alone, although both are
// children of the same process.
TEST(ExecPosixTest, ADeadlineTakesOnlyItsOwnRunsProcesses) {
  testing::TempDir dir;
  dir.MakeDir("long");
  dir.MakeDir("short");
  std::string long_program = testing::InstallStub(dir, "long", "tool",
                                                  {{"group_child", "60000"},
                                                   {"pids", dir.Join("long/pids.txt")},
                                                   {"wait_file", dir.Join("go")},
                                                   {"stdout", "alive"}});
  std::string short_program = testing::InstallStub(
      dir, "short", "tool",
      {{"group_child", "60000"}, {"sleep_ms", "60000"}, {"pids", dir.Join("short/pids.txt")}});

  // The long run ends by itself once the file "go" exists (the deadline only
  // guards against a hang).
  std::optional<Result<Outcome>> long_outcome;
  std::thread long_run([&] {
    long_outcome = exec::Run({.program = long_program, .timeout = std::chrono::seconds(120)});
  });
  for (int i = 0; i < 3000 && NotedPids(dir, "long/pids.txt").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto short_outcome =
      exec::Run({.program = short_program, .timeout = std::chrono::milliseconds(300)});
  ASSERT_TRUE(short_outcome.has_value());
  EXPECT_TRUE(short_outcome->timed_out);
  ExpectGoneSoon(NotedPids(dir, "short/pids.txt"));
  std::vector<pid_t> long_pids = NotedPids(dir, "long/pids.txt");
  ASSERT_EQ(long_pids.size(), 1U);
  EXPECT_TRUE(testing::Exists(long_pids[0])) << "another run's process was killed";

  dir.WriteFile("go", "");
  long_run.join();
  ASSERT_TRUE(long_outcome && long_outcome->has_value());
  EXPECT_FALSE((*long_outcome)->timed_out);
  EXPECT_EQ((*long_outcome)->out, "alive");
  ExpectGoneSoon(long_pids);
  ExpectNoChildLeft();
}

// The descriptor numbers of this process that are in use.
int OpenDescriptors() {
  int count = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    count += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
  }
  return count;
}

// Lowers the open-file limit so that exactly `free` descriptor numbers are
// left to this process, and puts the old limit back when it goes. The keeper
// uses the numbers 0 to 10 whatever this process holds, so the limit is kept
// above them (by holding descriptors of no use) to test this process alone.
class FreeDescriptors {
 public:
  explicit FreeDescriptors(int free) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    for (;;) {
      int limit = 0;
      for (int left = free; left > 0 || ::fcntl(limit, F_GETFD) != -1; ++limit) {
        left -= ::fcntl(limit, F_GETFD) == -1 ? 1 : 0;
      }
      if (limit >= 11) {
        rlimit lowered = old_;
        lowered.rlim_cur = static_cast<rlim_t>(limit);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        return;
      }
      fillers_.emplace_back(::dup(STDIN_FILENO));
    }
  }
  ~FreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  FreeDescriptors(const FreeDescriptors&) = delete;
  FreeDescriptors& operator=(const FreeDescriptors&) = delete;

 private:
  rlimit old_{};
  std::vector<Fd> fillers_;
};

// kDescriptorsPerRun is exactly what a run with input needs when it starts
// a keeper (six without): one fewer and the start fails with
// ErrNoDescriptors, in the system's words, so that the caller can wait for a
// descriptor and try again. No run leaves a descriptor behind but the
// channel of the keeper that waits for the next run.
TEST(ExecPosixTest, ARunNeedsKDescriptorsPerRunAtMost) {
  testing::TempDir dir;
  std::string echo = testing::InstallStub(dir, "", "echo", {{"echo_stdin", "1"}});
  struct Row {
    bool input;
    int free;
    bool starts;
  };
  const int most = static_cast<int>(kDescriptorsPerRun);
  const Row rows[] = {
      {true, most, true}, {true, most - 1, false}, {false, 6, true}, {false, 5, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.free) + (row.input ? " free, with input" : " free"));
    EndIdleKeepers();
    const int before = OpenDescriptors();
    Result<Outcome> outcome = Fail("not run");
    {
      FreeDescriptors limit(row.free);
      Request request{.program = echo, .timeout = std::chrono::seconds(120)};
      if (row.input) {
        request.input = "ping";
      }
      outcome = exec::Run(request);
    }
    EXPECT_EQ(OpenDescriptors(), before + (row.starts ? 1 : 0));
    EndIdleKeepers();
    EXPECT_EQ(OpenDescriptors(), before);
    if (row.starts) {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().Message();
      EXPECT_EQ(outcome->out, row.input ? "ping" : "");
      EXPECT_EQ(outcome->exit_code, 0);
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_TRUE(outcome.error().Is(ErrNoDescriptors));
      EXPECT_EQ(outcome.error().Message(), "fork/exec " + echo + ": too many open files");
    }
  }
}

// Neither a start that fails nor a run killed at its deadline leaves a
// descriptor open, but the channel of the one keeper that served both.
TEST(ExecPosixTest, NoRunLeavesADescriptorOpen) {
  testing::TempDir dir;
  std::string sleeper = testing::InstallStub(dir, "", "sleeper", {{"sleep_ms", "60000"}});
  EndIdleKeepers();
  const int before = OpenDescriptors();
  EXPECT_FALSE(exec::Run({.program = dir.Join("missing")}).has_value());
  auto outcome = exec::Run({.program = sleeper,
                            .input = std::string(1 << 20, 'x'),
                            .timeout = std::chrono::milliseconds(300)});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().Message();
  EXPECT_TRUE(outcome->timed_out);
  EXPECT_EQ(OpenDescriptors(), before + 1);
  EndIdleKeepers();
  EXPECT_EQ(OpenDescriptors(), before);
}

// A keeper serves one run after another: runs one after the other share
// it, runs at the same time have one each, and a keeper that has gone while
// it waited is replaced without the run noticing.
TEST(ExecPosixTest, KeepersServeRunAfterRun) {
  testing::TempDir dir;
  // The program's parent is its keeper. With hold, the program says it has
  // started and waits for the file "go".
  auto keeperOf = [&dir](bool hold = false) {
    std::string script = "echo $PPID";
    if (hold) {
      script = "touch '" + dir.Join("started") + "'; while [ ! -e '" + dir.Join("go") +
               "' ]; do sleep 0.01; done; " + script;
    }
    auto outcome = exec::Run({.program = "/bin/sh", .args = {"-c", script}});
    EXPECT_TRUE(outcome.has_value()) << outcome.error().Message();
    return outcome ? static_cast<pid_t>(std::atoi(outcome->out.c_str())) : -1;
  };
  EndIdleKeepers();
  const pid_t first = keeperOf();
  ASSERT_GT(first, 0);
  EXPECT_EQ(keeperOf(), first) << "a run after another started a keeper of its own";

  pid_t held = -1;
  std::thread holding([&] { held = keeperOf(true); });
  for (int i = 0; i < 3000 && !dir.Exists("started"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const pid_t beside = keeperOf();
  dir.WriteFile("go", "");
  holding.join();
  EXPECT_EQ(held, first);
  EXPECT_NE(beside, first) << "two runs at once shared a keeper";

  // The keeper that waits on top is gone (and unreaped) before the next run.
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(first), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(keeperOf(), beside);
  testing::ExpectNoChildLeft();
}

}  // namespace
}  // namespace tarvex::exec
