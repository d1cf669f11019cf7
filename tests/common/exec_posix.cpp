// Behaviour of running programs that only POSIX systems have: the process
// tree of a run, descriptors, the environment, and programs that turn on the
// processes that run them.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/descriptors.hpp"
#include "common/exec/exec.hpp"
#include "common/fd.hpp"
#include "stubtool/stub.hpp"
#include "support/processes.hpp"
#include "support/tempdir.hpp"

namespace tarvex::exec {
namespace {

using std::chrono::milliseconds;
using testing::ExpectGone;
using testing::ExpectGoneSoon;
using testing::ExpectNoChildLeft;
using testing::NotedPids;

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

// What a child process that has become a user of its own, allowed room
// processes beside itself, finds: 0 when as expected, 77 when the system
// kept the limit from it, else the number of the check that failed.
int runWithProcessRoom(int room, bool starts) {
  constexpr uid_t kUser = 54321;  // a user with no process but this one
  if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) {
    return 77;
  }
  const rlimit limit{static_cast<rlim_t>(1 + room), static_cast<rlim_t>(1 + room)};
  if (::setrlimit(RLIMIT_NPROC, &limit) != 0) {
    return 77;
  }
  auto outcome =
      exec::Run({.program = "/bin/echo", .args = {"ping"}, .timeout = std::chrono::seconds(30)});
  if (starts) {
    return outcome && outcome->exit_code == 0 && outcome->out == "ping\n" ? 0 : 1;
  }
  if (outcome) {
    return 2;
  }
  if (!outcome.error().Is(ErrNoProcesses)) {
    return 3;
  }
  return outcome.error().Message() == "fork/exec /bin/echo: resource temporarily unavailable" ? 0
                                                                                              : 4;
}

// A run needs two processes, the keeper and the program. A start that the
// system refuses for want of processes (EAGAIN, as under a low RLIMIT_NPROC),
// whether the keeper's or the program's, says so in the system's words and
// wraps ErrNoProcesses, so that the caller can wait for other work to end
// and try again.
TEST(ExecPosixTest, AStartRefusedForWantOfProcessesMayBeTriedAgain) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to become a user of its own under a process limit";
  }
  struct Row {
    std::string name;
    int room;
    bool starts;
  };
  const std::vector<Row> rows = {
      {"no room for the keeper", 0, false},
      {"no room for the program", 1, false},
      {"room for both", 2, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const pid_t child = ::fork();
    if (child == 0) {
      ::_exit(runWithProcessRoom(row.room, row.starts));
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
      GTEST_SKIP() << "this system keeps a process limit from the test";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "check " << WEXITSTATUS(status) << " failed";
  }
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

// The deadline takes the program and every process in its group, also one
// that holds the output pipes; a run that ends by itself takes along what the
// program left in its group. Where the keeper adopts orphans (Linux) it takes
// also descendants in sessions of their own and daemons, whether it finds
// them in its children list or, where the kernel keeps none, by reading
// every process's parent in /proc. Nothing is left unreaped.
TEST(ExecPosixTest, TheRunEndsWithTheProgramsTree) {
  struct Row {
    std::string name;
    testing::StubScript script;
    bool timed_out;
    bool orphans;  // only where the keeper adopts orphans
  };
  const std::vector<Row> rows = {
      {"children in the group, program past the deadline",
       {{"grandchild", "60000"}, {"group_child", "60000"}, {"sleep_ms", "60000"}},
       true,
       false},
      {"child in the group holding the pipes, program ended",
       {{"grandchild", "60000"}},
       true,
       false},
      {"child in the group, program ended",
       {{"group_child", "60000"}, {"stdout", "done"}},
       false,
       false},
      {"session child, program past the deadline",
       {{"setsid_child", "60000"}, {"sleep_ms", "60000"}},
       true,
       true},
      {"session child holding the pipes, program ended", {{"setsid_child", "60000"}}, true, true},
      {"daemon, program past the deadline",
       {{"daemon", "60000"}, {"sleep_ms", "60000"}},
       true,
       true},
      {"daemon, program ended", {{"daemon", "60000"}, {"stdout", "done"}}, false, true},
      {"session child holding the pipes and a daemon, program past the deadline",
       {{"setsid_child", "60000"}, {"daemon", "60000"}, {"sleep_ms", "60000"}},
       true,
       true},
  };
  for (const Row& row : rows) {
    for (bool scan_proc : {false, true}) {
      if ((row.orphans && !testing::KeeperAdoptsOrphans()) || (scan_proc && !row.orphans)) {
        continue;
      }
      SCOPED_TRACE(row.name + (scan_proc ? ", children found in /proc" : ""));
      testing::TempDir dir;
      testing::StubScript script = row.script;
      script.emplace_back("pids", dir.Join("pids.txt"));
      std::string program = testing::InstallStub(dir, "", "tool", script);
      auto outcome =
          detail::Run({.program = program, .timeout = milliseconds(600)}, {.scan_proc = scan_proc});
      ASSERT_TRUE(outcome.has_value()) << outcome.error().Message();
      EXPECT_EQ(outcome->timed_out, row.timed_out);
      std::vector<pid_t> pids = NotedPids(dir, "pids.txt");
      EXPECT_FALSE(pids.empty());
      if (row.orphans) {
        ExpectGone(pids);  // the keeper reaped them
      } else {
        ExpectGoneSoon(pids);  // one that is not the keeper's child may still be dying
      }
      ExpectNoChildLeft();
    }
  }
}

// One run's deadline leaves another run's processes alone, although both are
// children of the same process: the long run's leftover outlives the short
// run's deadline, which takes the short run's own, and goes with the end of
// its own run.
TEST(ExecPosixTest, ADeadlineTakesOnlyItsOwnRunsProcesses) {
  struct Row {
    std::string name;
    testing::StubScript long_script;
    testing::StubScript short_script;
    bool orphans;  // only where the keeper adopts orphans
  };
  const std::vector<Row> rows = {
      {"children in the group",
       {{"group_child", "60000"}, {"stdout", "alive"}},
       {{"group_child", "60000"}, {"sleep_ms", "60000"}},
       false},
      {"daemons and session children",
       {{"daemon", "60000"}, {"stdout", "alive"}},
       {{"daemon", "60000"}, {"setsid_child", "60000"}, {"sleep_ms", "60000"}},
       true},
  };
  for (const Row& row : rows) {
    if (row.orphans && !testing::KeeperAdoptsOrphans()) {
      continue;
    }
    SCOPED_TRACE(row.name);
    testing::TempDir dir;
    testing::StubScript long_script = row.long_script;
    long_script.emplace_back("pids", dir.Join("long.txt"));
    long_script.emplace_back("wait_file", dir.Join("go"));
    testing::StubScript short_script = row.short_script;
    short_script.emplace_back("pids", dir.Join("short.txt"));
    std::string long_program = testing::InstallStub(dir, "long", "tool", long_script);
    std::string short_program = testing::InstallStub(dir, "short", "tool", short_script);

    // The long run ends by itself once the file "go" exists (the deadline only
    // guards against a hang).
    std::optional<Result<Outcome>> long_outcome;
    std::thread long_run([&] {
      long_outcome = exec::Run({.program = long_program, .timeout = std::chrono::seconds(120)});
    });
    for (int i = 0; i < 3000 && NotedPids(dir, "long.txt").empty(); ++i) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    auto short_outcome = exec::Run({.program = short_program, .timeout = milliseconds(500)});
    ASSERT_TRUE(short_outcome.has_value());
    EXPECT_TRUE(short_outcome->timed_out);
    ExpectGoneSoon(NotedPids(dir, "short.txt"));
    std::vector<pid_t> long_pids = NotedPids(dir, "long.txt");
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
// left to this process, and puts the old limit back when it goes.
class FreeDescriptors {
 public:
  explicit FreeDescriptors(int free) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    int limit = 0;
    for (int left = free; left > 0 || ::fcntl(limit, F_GETFD) != -1; ++limit) {
      left -= ::fcntl(limit, F_GETFD) == -1 ? 1 : 0;
    }
    rlimit lowered = old_;
    lowered.rlim_cur = static_cast<rlim_t>(limit);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~FreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  FreeDescriptors(const FreeDescriptors&) = delete;
  FreeDescriptors& operator=(const FreeDescriptors&) = delete;

 private:
  rlimit old_{};
};

// kDescriptorsPerRun is exactly what a run needs: one fewer and the start
// fails with ErrNoDescriptors, in the system's words, so that the caller can
// wait for a descriptor and try again. The runner picks no descriptor
// numbers of its own, so this holds under however low a limit. No run leaves
// a descriptor behind.
TEST(ExecPosixTest, ARunNeedsKDescriptorsPerRunAtMost) {
  testing::TempDir dir;
  std::string echo =
      testing::InstallStub(dir, "", "echo", {{"stdout", "ping"}, {"stderr", "to the null device"}});
  struct Row {
    int free;
    bool keeps_err;  // else max_err 0: no pipe for standard error
    bool starts;
  };
  const int most = static_cast<int>(kDescriptorsPerRun);
  const Row rows[] = {{most, true, true},
                      {most - 1, true, false},
                      {most - 2, false, true},
                      {most - 3, false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.free) + (row.keeps_err ? " free" : " free, max_err 0"));
    const int before = OpenDescriptors();
    Result<Outcome> outcome = Fail("not run");
    {
      FreeDescriptors limit(row.free);
      Request request{.program = echo, .timeout = std::chrono::seconds(120)};
      if (!row.keeps_err) {
        request.max_err = 0;
      }
      outcome = exec::Run(request);
    }
    EXPECT_EQ(OpenDescriptors(), before);
    if (row.starts) {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().Message();
      EXPECT_EQ(outcome->out, "ping");
      EXPECT_EQ(outcome->err, row.keeps_err ? "to the null device" : "");
      EXPECT_EQ(outcome->err_total, row.keeps_err ? 18U : 0U);
      EXPECT_EQ(outcome->exit_code, 0);
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_TRUE(outcome.error().Is(ErrNoDescriptors));
      EXPECT_EQ(outcome.error().Message(), "fork/exec " + echo + ": too many open files");
    }
  }
}

// Neither a start that fails nor a run killed at its deadline leaves a
// descriptor open, or a process behind.
TEST(ExecPosixTest, NoRunLeavesADescriptorOpen) {
  testing::TempDir dir;
  std::string sleeper = testing::InstallStub(dir, "", "sleeper", {{"sleep_ms", "60000"}});
  const int before = OpenDescriptors();
  EXPECT_FALSE(exec::Run({.program = dir.Join("missing")}).has_value());
  auto outcome = exec::Run({.program = sleeper, .timeout = milliseconds(300)});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().Message();
  EXPECT_TRUE(outcome->timed_out);
  EXPECT_EQ(OpenDescriptors(), before);
  ExpectNoChildLeft();
}

// Every run has a keeper of its own, the program's parent and a child of
// this process, gone when the run returns: runs one after the other, and
// runs at the same time, share no process.
TEST(ExecPosixTest, EachRunHasAKeeperOfItsOwn) {
  testing::TempDir dir;
  // The program's parent, then its parent's parent.
  const std::string script = "echo $PPID $(cut -d' ' -f4 /proc/$PPID/stat)";
  auto runners = [&] {
    auto outcome = exec::Run({.program = "/bin/sh", .args = {"-c", script}});
    EXPECT_TRUE(outcome.has_value()) << outcome.error().Message();
    return outcome ? testing::ParsePids(outcome->out) : std::vector<pid_t>{};
  };
  std::vector<pid_t> beside;
  std::thread other([&] { beside = runners(); });
  const std::vector<pid_t> first = runners();
  other.join();
  const std::vector<pid_t> second = runners();
  ASSERT_EQ(first.size(), 2U);
  ASSERT_EQ(second.size(), 2U);
  ASSERT_EQ(beside.size(), 2U);
  EXPECT_NE(first[0], ::getpid()) << "the program's parent is a keeper, not this process";
  EXPECT_EQ(first[1], ::getpid()) << "the keeper is a child of this process";
  EXPECT_NE(first[0], beside[0]) << "two runs at once shared a keeper";
  EXPECT_NE(first[0], second[0]) << "a run after another kept its keeper";
  ExpectGone({first[0], second[0], beside[0]});
  ExpectNoChildLeft();
}

// The program inherits this process's environment, however large: ten
// variables of 110 KB, 40,000 small ones, and as much as a direct start of
// the program takes.
TEST(ExecPosixTest, ALargeEnvironmentReachesTheProgram) {
  testing::TempDir dir;
  std::string printer = testing::InstallStub(dir, "", "printer", {{"print_env", "TARVEX_BIG0"}});
  std::size_t inherited = 0;
  for (char** e = environ; *e != nullptr; ++e) {
    inherited += std::char_traits<char>::length(*e) + 1 + sizeof(char*);
  }
  // What execve takes in all (arguments and environment, with their
  // pointers), less what the program's path and this process's environment
  // take, and some room.
  const std::size_t near_limit =
      static_cast<std::size_t>(::sysconf(_SC_ARG_MAX)) - inherited - printer.size() - 16 * 1024;
  struct Row {
    std::string name;
    std::size_t count;
    std::size_t size;  // of each value
  };
  const std::vector<Row> rows = {
      {"ten of 110 KB", 10, 110 * 1000},
      {"40,000 small ones", 40000, 8},
      {"near the system's limit", near_limit / (120 * 1024 + 24), 120 * 1024},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // This process's environment with the row's variables added, put in
    // place at once (setenv one by one takes a time that grows with the
    // square of their number).
    const std::string value(row.size, 'x');
    std::vector<std::string> added;
    for (std::size_t i = 0; i < row.count; ++i) {
      added.push_back("TARVEX_BIG" + std::to_string(i) + "=" + value);
    }
    std::vector<char*> entries;
    for (char** e = environ; *e != nullptr; ++e) {
      entries.push_back(*e);
    }
    for (std::string& entry : added) {
      entries.push_back(entry.data());
    }
    entries.push_back(nullptr);
    char** const old = environ;
    environ = entries.data();
    auto outcome = exec::Run({.program = printer, .timeout = std::chrono::seconds(120)});
    environ = old;
    ASSERT_TRUE(outcome.has_value()) << outcome.error().Message();
    EXPECT_EQ(outcome->exit_code, 0);
    EXPECT_EQ(outcome->out, value + "\n");
  }
}

// A program that turns on the process that runs it or on its own process
// group. The group holds the program and its children only, so what it sends
// there (a wrapper script's clean-up, kill 0) reaches nothing of the runner's;
// the keeper, its parent, drops every signal but SIGKILL and SIGSTOP, and a
// stopped keeper is continued, so a program that exits 0 after any of that
// gives its output. A keeper killed reads as such, not as the program's end.
// The run ends by the deadline plus the margin at the latest (a short one
// here), or the margin past the program's end where that comes first, also
// without a deadline; the program's group is killed, and while the keeper
// lives (it alone kills what left the group) the program's daemon goes too.
TEST(ExecPosixTest, AProgramThatTurnsOnItsRunnerStopsNothingForLong) {
  struct Row {
    std::string name;
    std::string action;   // what the program does once it has printed
    bool deadline;        // else none: the margin counts from the program's end
    std::string error;    // empty when the run gives an outcome
    bool timed_out;       // with the outcome
    int exit_code;        // when not timed out
    bool daemon_killed;   // where the keeper adopts orphans
    std::string first{};  // what the program does before anything else
  };
  const std::string lost = "its keeper process was killed (signal: killed)";
  const std::string hang = "exec >/dev/null 2>&1; sleep 60";
  const std::vector<Row> rows = {
      {"parent killed", "kill -KILL $PPID; " + hang, true, lost, false, 0, false},
      {"parent stopped", "kill -STOP $PPID; " + hang, true, "", true, 0, true},
      {"parent stopped, then exit 0", "kill -STOP $PPID; exit 0", true, "", false, 0, true},
      {"parent stopped, then exit 0, no deadline", "kill -STOP $PPID; exit 0", false, "", false, 0,
       true},
      // Perhaps before the keeper has let go of its copies of the output.
      {"parent stopped at once, then exit 0, no deadline", "exit 0", false, "", false, 0, true,
       "kill -STOP $PPID; "},
      {"parent sent every signal it may catch, then exit 0",
       "for s in HUP INT QUIT USR1 USR2 ALRM TERM PIPE TSTP TTIN TTOU VTALRM PROF XCPU XFSZ WINCH "
       "URG; do kill -$s $PPID; done; exit 0",
       true, "", false, 0, true},
      {"group killed at exit, as a wrapper's clean-up does",
       "trap 'trap \"\" TERM; kill 0' EXIT; exit 0", true, "", false, 0, true},
      {"TERM sent to the group, then exit 0", "trap '' TERM; kill -TERM 0; exit 0", true, "", false,
       0, true},
      {"TERM sent to the group, which holds the program", "kill -TERM 0; " + hang, true, "", false,
       128 + SIGTERM, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempDir dir;
    const std::string pids = dir.Join("pids.txt");
    // The daemon, the program and a child in its group noted; the output;
    // then the row's action.
    const std::string script =
        row.first + "setsid sleep 60 </dev/null >/dev/null 2>&1 & echo $! > '" + pids +
        "'; echo $$ >> '" + pids + "'; sleep 60 </dev/null >/dev/null 2>&1 & echo $! >> '" + pids +
        "'; echo 4x3; " + row.action;
    const auto timeout = milliseconds(row.deadline ? 1000 : 0);
    const auto margin = milliseconds(300);
    const auto started = std::chrono::steady_clock::now();
    Request request{.program = "/bin/sh", .args = {"-c", script}};
    if (row.deadline) {
      request.timeout = timeout;
    }
    auto outcome = detail::Run(request, {.margin = margin});
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              timeout + margin + std::chrono::seconds(2));
    if (!row.error.empty()) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().Message(), "run /bin/sh: " + row.error);
    } else {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().Message();
      EXPECT_EQ(outcome->timed_out, row.timed_out);
      EXPECT_EQ(outcome->exit_code, row.timed_out ? 128 + SIGKILL : row.exit_code);
      if (!row.timed_out) {
        EXPECT_EQ(outcome->out, "4x3\n");
      }
    }
    std::vector<pid_t> noted = NotedPids(dir, "pids.txt");
    ASSERT_EQ(noted.size(), 3U);
    const pid_t daemon = noted[0];
    noted.erase(noted.begin());
    testing::ExpectEndedSoon(noted);  // killed; their new parent may be slow to reap them
    if (row.daemon_killed && testing::KeeperAdoptsOrphans()) {
      ExpectGone({daemon});
    }
    ::kill(daemon, SIGKILL);
    ExpectNoChildLeft();
  }
}

// This process killed with SIGKILL during a run leaves nothing behind: its
// keeper ends the program's tree (on Linux its daemon too) and itself within
// a second.
TEST(ExecPosixTest, ACallerKilledLeavesNoProcessBehind) {
  testing::TempDir dir;
  const std::string pids = dir.Join("pids.txt");
  const std::string script = "setsid sleep 60 </dev/null >/dev/null 2>&1 & echo $! > '" + pids +
                             ".new'; " + "echo $$ $PPID >> '" + pids + ".new'; mv '" + pids +
                             ".new' '" + pids + "'; sleep 60";
  const pid_t caller = ::fork();
  if (caller == 0) {
    (void)exec::Run(
        {.program = "/bin/sh", .args = {"-c", script}, .timeout = std::chrono::seconds(120)});
    ::_exit(0);
  }
  ASSERT_GT(caller, 0);
  for (int i = 0; i < 3000 && !dir.Exists("pids.txt"); ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  std::vector<pid_t> noted = NotedPids(dir, "pids.txt");
  ::kill(caller, SIGKILL);
  int status = 0;
  ::waitpid(caller, &status, 0);
  ASSERT_EQ(noted.size(), 3U);  // daemon, program, keeper
  const pid_t daemon = noted[0];
  if (!testing::KeeperAdoptsOrphans()) {
    noted.erase(noted.begin());
  }
  testing::ExpectEndedSoon(noted, milliseconds(1000));
  for (pid_t pid : noted) {
    ::kill(pid, SIGKILL);
  }
  ::kill(daemon, SIGKILL);
}

}  // namespace
}  // namespace tarvex::exec
