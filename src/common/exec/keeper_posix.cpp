// The keeper and the starter (see keeper.hpp), on every POSIX system; what
// differs on Linux is in platform_linux.cpp.
//
// Everything in this file runs after fork() in a child of a multithreaded
// process and keeps the contract of keeper.hpp: no allocation, no locks, only
// async-signal-safe calls, and it never returns.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <initializer_list>

#include "common/exec/keeper.hpp"
#include "common/exec/platform.hpp"

namespace tarvex::exec::keeper {

namespace {

// How often the keeper looks whether the starter was killed, while the run
// goes on; and how often it sweeps again at the end of a run (a process
// adopted after a sweep gets no signal of its own until the next one).
constexpr int kWatchMs = 50;
constexpr int kSweepMs = 5;

// The keeper's three descriptors, from the caller.
struct Ends {
  int channel;
  int out;
  int err;
};

void writeAll(int fd, const void* data, std::size_t size) noexcept {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

// True when all size bytes came before the end of the stream.
bool readAll(int fd, void* data, std::size_t size) noexcept {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, bytes, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

long long monotonicMs() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void report(int channel, int code, int value) noexcept {
  const Report message{code, value};
  writeAll(channel, &message, sizeof message);
}

// The caller's handlers and mask mean nothing here: every signal at its
// default, but a write to a channel whose reader has gone just fails.
void resetSignals() noexcept {
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    action.sa_handler = signal == SIGPIPE ? SIG_IGN : SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
  sigemptyset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
}

// Moves fd above the standard streams' numbers when it sits on one (those are
// the program's), closed on exec. False with errno set when it cannot.
bool aboveStandard(int& fd) noexcept {
  if (fd < 0 || fd > STDERR_FILENO) {
    return true;
  }
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) {
    return false;
  }
  ::close(fd);
  fd = moved;
  return true;
}

// Closes every descriptor but the three of ends, which are moved above the
// standard streams' numbers. False with errno set when a move fails.
bool keepOnly(Ends& ends, int bound) noexcept {
  int kept[3] = {ends.channel, ends.out, ends.err};
  for (int i = 0; i < 3; ++i) {
    for (int j = i + 1; j < 3; ++j) {
      if (kept[j] < kept[i]) {
        const int lower = kept[j];
        kept[j] = kept[i];
        kept[i] = lower;
      }
    }
  }
  int from = 0;
  for (int fd : kept) {
    if (fd >= 0) {
      platform::CloseRange(from, fd, bound);
      from = fd + 1;
    }
  }
  platform::CloseRange(from, platform::kToTheEnd, bound);
  return aboveStandard(ends.channel) && aboveStandard(ends.out) && aboveStandard(ends.err);
}

[[noreturn]] void exitWith(int report_fd, int error) noexcept {
  writeAll(report_fd, &error, sizeof error);
  ::_exit(127);
}

// In the program's process, before execve: standard input on the null
// device, output and error on the caller's pipes, the signals of a new
// process. Every other descriptor is closed on exec.
[[noreturn]] void runProgram(const Launch& launch, const Ends& ends, int report_fd) noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) {
    exitWith(report_fd, errno);
  }
  if (null != STDIN_FILENO && (::dup2(null, STDIN_FILENO) < 0 || ::close(null) != 0)) {
    exitWith(report_fd, errno);
  }
  if (::dup2(ends.out, STDOUT_FILENO) < 0 ||
      ::dup2(ends.err >= 0 ? ends.err : STDIN_FILENO, STDERR_FILENO) < 0) {
    exitWith(report_fd, errno);
  }
  ::execve(launch.program, launch.argv, launch.envp);
  exitWith(report_fd, errno);
}

// The starter: leads the program's process group, starts the program, waits
// for it and reports how it ended, or the errno of its failed start.
[[noreturn]] void runStarter(const Launch& launch, const Ends& ends) noexcept {
  ::setpgid(0, 0);
  int pipe_ends[2];
  if (!platform::MakePipe(pipe_ends) || !aboveStandard(pipe_ends[0]) ||
      !aboveStandard(pipe_ends[1])) {
    report(ends.channel, kStartFailed, errno);
    ::_exit(0);
  }
  const pid_t program = platform::ForkProgram();
  if (program == 0) {
    runProgram(launch, ends, pipe_ends[1]);
  }
  int error = program < 0 ? errno : 0;
  ::close(pipe_ends[1]);
  ::close(ends.out);
  if (ends.err >= 0) {
    ::close(ends.err);
  }
  if (program > 0 && !readAll(pipe_ends[0], &error, sizeof error)) {
    error = 0;
  }
  int status = 0;
  while (program > 0 && ::waitpid(program, &status, 0) < 0 && errno == EINTR) {
  }
  if (error != 0) {
    report(ends.channel, kStartFailed, error);
  } else if (WIFSIGNALED(status)) {
    report(ends.channel, WCOREDUMP(status) ? CLD_DUMPED : CLD_KILLED, WTERMSIG(status));
  } else {
    report(ends.channel, CLD_EXITED, WEXITSTATUS(status));
  }
  ::_exit(0);
}

// Until the caller ends the run (or has gone): tells it when the starter is
// killed before it could report. The starter stays unreaped, so that its
// process id, the group's, stays ours until the group is killed.
void watch(int channel, pid_t starter) noexcept {
  bool ended = false;
  for (;;) {
    pollfd entry{channel, POLLIN, 0};
    const int ready = ::poll(&entry, 1, ended ? -1 : kWatchMs);
    if (ready > 0 || (ready < 0 && errno != EINTR)) {
      return;
    }
    siginfo_t info{};
    if (!ended &&
        ::waitid(P_PID, static_cast<id_t>(starter), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == starter) {
      ended = true;
      if (info.si_code != CLD_EXITED) {
        report(channel, kStarterKilled, info.si_status);
      }
    }
  }
}

// Kills the starter's group and reaps the starter (killed, it goes at once;
// the group cannot grow after the kill). Then kills every child left (adopted
// orphans), again until none is left or kGiveUpMs has passed, and reaps them
// all. Where it cannot see its children it ends there: the rest of the tree
// is out of its reach.
void cleanUp(pid_t starter, bool scan_proc) noexcept {
  const long long give_up = monotonicMs() + kGiveUpMs;
  ::kill(-starter, SIGKILL);
  int status = 0;
  while (::waitpid(starter, &status, 0) < 0 && errno == EINTR) {
  }
  for (;;) {
    const bool sees = platform::KillChildren(scan_proc);
    pid_t reaped = 0;
    while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
    }
    if ((reaped < 0 && errno == ECHILD) || !sees || monotonicMs() >= give_up) {
      return;
    }
    ::poll(nullptr, 0, kSweepMs);
  }
}

}  // namespace

[[noreturn]] void RunKeeper(const Launch& launch) noexcept {
  resetSignals();
  // A group of its own: the terminal's interrupt goes to the caller, not to
  // the keeper, which cleans up once the caller has gone.
  ::setpgid(0, 0);
  Ends ends{launch.channel, launch.out, launch.err};
  if (!keepOnly(ends, launch.fd_bound)) {
    report(ends.channel, kStartFailed, errno);
    ::_exit(0);
  }
  platform::BecomeReaper();
  const pid_t starter = platform::ForkProgram();
  if (starter == 0) {
    runStarter(launch, ends);
  }
  if (starter < 0) {
    report(ends.channel, kStartFailed, errno);
    ::_exit(0);
  }
  ::setpgid(starter, starter);
  report(ends.channel, kStarted, starter);
  ::close(ends.out);
  if (ends.err >= 0) {
    ::close(ends.err);
  }
  watch(ends.channel, starter);
  cleanUp(starter, launch.scan_proc);
  ::_exit(0);
}

}  // namespace tarvex::exec::keeper
