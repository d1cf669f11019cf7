// Behaviour of running programs that only POSIX systems have.
#include <signal.h>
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

#include "common/exec/exec.hpp"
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

std::vector<pid_t> Pids(const testing::TempDir& dir) {
  std::vector<pid_t> pids;
  if (dir.Exists("pids.txt")) {
    std::istringstream in(dir.ReadFile("pids.txt"));
    for (pid_t pid = 0; in >> pid;) {
      pids.push_back(pid);
    }
  }
  return pids;
}

// Whether the process still exists; a zombie counts.
bool Exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Nothing this process started is left unreaped.
void ExpectNoChildLeft() {
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The deadline takes every descendant, also one in a session (and so a
// process group) of its own; a run that ends by itself takes along what the
// program left behind. Everything is reaped.
TEST(ExecPosixTest, NothingOfTheProgramOutlivesItsRun) {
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
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempDir dir;
    testing::StubScript script = row.script;
    script.emplace_back("pids", dir.Join("pids.txt"));
    std::string program = testing::InstallStub(dir, "", "tool", script);
    auto outcome = exec::Run({.program = program, .timeout = std::chrono::milliseconds(1500)});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().Message();
    EXPECT_EQ(outcome->timed_out, row.timed_out);
    std::vector<pid_t> pids = Pids(dir);
    ASSERT_EQ(pids.size(), 1U);
    for (pid_t pid : pids) {
      EXPECT_FALSE(Exists(pid)) << pid;
      if (Exists(pid)) {
        ::kill(pid, SIGKILL);
      }
    }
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
                                                  {{"stdout", "alive"},
                                                   {"setsid_child", "60000"},
                                                   {"daemon", "60000"},
                                                   {"sleep_ms", "60000"},
                                                   {"pids", dir.Join("long/pids.txt")}});
  std::string short_program = testing::InstallStub(
      dir, "short", "tool",
      {{"setsid_child", "60000"}, {"sleep_ms", "60000"}, {"pids", dir.Join("short/pids.txt")}});

  std::optional<Result<Outcome>> long_outcome;
  std::thread long_run([&] {
    long_outcome = exec::Run({.program = long_program, .timeout = std::chrono::milliseconds(8000)});
  });
  // Once the long run's two children are on record, the short run hits its
  // deadline while the long one still runs.
  auto recorded = [&] {
    std::string text = dir.Exists("long/pids.txt") ? dir.ReadFile("long/pids.txt") : "";
    return std::count(text.begin(), text.end(), '\n');
  };
  for (int i = 0; i < 3000 && recorded() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto short_outcome =
      exec::Run({.program = short_program, .timeout = std::chrono::milliseconds(300)});
  ASSERT_TRUE(short_outcome.has_value());
  EXPECT_TRUE(short_outcome->timed_out);
  std::vector<pid_t> long_pids;
  {
    std::istringstream in(dir.ReadFile("long/pids.txt"));
    for (pid_t pid = 0; in >> pid;) {
      long_pids.push_back(pid);
    }
  }
  ASSERT_EQ(long_pids.size(), 2U);
  for (pid_t pid : long_pids) {
    EXPECT_TRUE(Exists(pid)) << "another run's process " << pid << " was killed";
  }
  long_run.join();
  ASSERT_TRUE(long_outcome && long_outcome->has_value());
  EXPECT_TRUE((*long_outcome)->timed_out);
  EXPECT_EQ((*long_outcome)->out, "alive");
  for (pid_t pid : long_pids) {
    EXPECT_FALSE(Exists(pid)) << pid;
  }
  ExpectNoChildLeft();
}

}  // namespace
}  // namespace tarvex::exec
