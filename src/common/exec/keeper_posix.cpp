// The keeper and the starter (see keeper.hpp), on every POSIX system; what
// differs on Linux is in platform_linux.cpp.
//
// Everything in this file runs after fork() in a child of a multithreaded
// process and keeps the contract of keeper.hpp: no allocation, no locks, only
// async-signal-safe calls, and it never returns.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "common/exec/keeper.hpp"
#include "common/exec/platform.hpp"

namespace tarvex::exec::keeper {

namespace {

// How often the keeper looks whether the caller has gone; and how often it
// sweeps again at the end of a run (a process adopted after a sweep gets no
// signal of its own until the next one).
constexpr long long kWatchMs = 50;
constexpr int kSweepMs = 5;

volatile sig_atomic_t ending = 0;

void onTerm(int /*signal*/) { ending = 1; }
// SIGCHLD only has to interrupt the wait; its default would discard it.
void onChild(int /*signal*/) {}

void setHandler(int signal, void (*handler)(int)) noexcept {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

// The caller's handlers mean nothing here (it forked the keeper with every
// signal blocked): every signal at its default, but a write to a pipe whose
// reader has gone just fails, and SIGTERM (end the run) and SIGCHLD are
// caught, blocked but while the keeper waits for them.
void takeSignals(sigset_t& waiting) noexcept {
  for (int signal = 1; signal < NSIG; ++signal) {
    setHandler(signal, signal == SIGPIPE ? SIG_IGN : SIG_DFL);
  }
  setHandler(SIGTERM, onTerm);
  setHandler(SIGCHLD, onChild);
  sigemptyset(&waiting);
  sigset_t caught;
  sigemptyset(&caught);
  sigaddset(&caught, SIGTERM);
  sigaddset(&caught, SIGCHLD);
  ::sigprocmask(SIG_SETMASK, &caught, nullptr);
}

// Sleeps up to ms, or until a caught signal comes.
void pause(long long ms, const sigset_t& waiting) noexcept {
  timespec span{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
  ::pselect(0, nullptr, nullptr, nullptr, &span, &waiting);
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

// Closes every descriptor but out and err, which are moved above the standard
// streams' numbers. False with errno set when a move fails.
bool keepOnly(int& out, int& err, int bound) noexcept {
  const int low = err >= 0 && err < out ? err : out;
  const int high = err >= 0 && err > out ? err : out;
  platform::CloseRange(0, low, bound);
  platform::CloseRange(low + 1, high, bound);
  platform::CloseRange(high + 1, platform::kToTheEnd, bound);
  return aboveStandard(out) && aboveStandard(err);
}

[[noreturn]] void failStart(Shared& shared, int error) noexcept {
  shared.start_error.store(error);
  ::_exit(127);
}

// In the program's process, before execve: standard input on the null
// device, output and error on the caller's pipes, the signals of a new
// process. Every other descriptor is closed on exec.
[[noreturn]] void runProgram(const Launch& launch, int out, int err) noexcept {
  Shared& shared = *launch.shared;
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) {
    failStart(shared, errno);
  }
  if (null != STDIN_FILENO && (::dup2(null, STDIN_FILENO) < 0 || ::close(null) != 0)) {
    failStart(shared, errno);
  }
  if (::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err >= 0 ? err : STDIN_FILENO, STDERR_FILENO) < 0) {
    failStart(shared, errno);
  }
  setHandler(SIGPIPE, SIG_DFL);
  ::execve(launch.program, launch.argv, launch.envp);
  failStart(shared, errno);
}

// The starter: leads the program's process group, starts the program, waits
// for it and notes how it ended (or the errno of its failed start, which the
// program's process noted before it exited).
[[noreturn]] void runStarter(const Launch& launch, int out, int err) noexcept {
  Shared& shared = *launch.shared;
  ::setpgid(0, 0);
  setHandler(SIGTERM, SIG_DFL);
  setHandler(SIGCHLD, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const pid_t program = platform::ForkProgram();
  if (program == 0) {
    runProgram(launch, out, err);
  }
  if (program < 0) {
    failStart(shared, errno);
  }
  ::close(out);
  if (err >= 0) {
    ::close(err);
  }
  int status = 0;
  while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    shared.code.store(WCOREDUMP(status) ? CLD_DUMPED : CLD_KILLED);
    shared.value.store(WTERMSIG(status));
  } else {
    shared.code.store(CLD_EXITED);
    shared.value.store(WEXITSTATUS(status));
  }
  shared.ended.store(true);
  ::_exit(0);
}

bool callerGone(const Launch& launch) noexcept { return ::getppid() != launch.caller; }

bool starterEnded(pid_t starter) noexcept {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(starter), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == starter;
}

// Until the caller ends the run or has gone; then until the starter has ended
// or the deadline has passed (noted as such), unless the caller has gone.
void awaitEnd(const Launch& launch, pid_t starter, const sigset_t& waiting) noexcept {
  while (ending == 0 && !callerGone(launch)) {
    pause(kWatchMs, waiting);
  }
  for (;;) {
    if (starterEnded(starter) || callerGone(launch)) {
      return;
    }
    const long long left = launch.deadline_ms < 0 ? kWatchMs : launch.deadline_ms - MonotonicMs();
    if (left <= 0) {
      launch.shared->timed_out.store(true);
      return;
    }
    pause(left < kWatchMs ? left : kWatchMs, waiting);
  }
}

// Notes a starter that was killed before it noted the program's end, kills
// the starter's group and reaps the starter (killed, it goes at once; the
// group cannot grow after the kill). Then kills every child left (adopted
// orphans), again until none is left or kGiveUpMs has passed, and reaps them
// all. Where it cannot see its children it ends there: the rest of the tree
// is out of its reach.
void cleanUp(Shared& shared, pid_t starter, bool scan_proc) noexcept {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(starter), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
      info.si_pid == starter && info.si_code != CLD_EXITED) {
    shared.starter_signal.store(info.si_status);
  }
  const long long give_up = MonotonicMs() + kGiveUpMs;
  ::kill(-starter, SIGKILL);
  int status = 0;
  while (::waitpid(starter, &status, 0) < 0 && errno == EINTR) {
  }
  for (;;) {
    const bool sees = platform::KillChildren(scan_proc);
    pid_t reaped = 0;
    while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
    }
    if ((reaped < 0 && errno == ECHILD) || !sees || MonotonicMs() >= give_up) {
      return;
    }
    ::poll(nullptr, 0, kSweepMs);
  }
}

}  // namespace

long long MonotonicMs() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

[[noreturn]] void RunKeeper(const Launch& launch) noexcept {
  // A group of its own, before any signal is let in: the terminal's interrupt
  // goes to the caller, not to the keeper, which cleans up once the caller
  // has gone.
  ::setpgid(0, 0);
  sigset_t waiting;
  takeSignals(waiting);
  Shared& shared = *launch.shared;
  int out = launch.out;
  int err = launch.err;
  if (!keepOnly(out, err, launch.fd_bound)) {
    failStart(shared, errno);
  }
  platform::BecomeReaper();
  const pid_t starter = platform::ForkProgram();
  if (starter == 0) {
    runStarter(launch, out, err);
  }
  if (starter < 0) {
    failStart(shared, errno);
  }
  ::setpgid(starter, starter);
  shared.group.store(starter);
  ::close(out);
  if (err >= 0) {
    ::close(err);
  }
  awaitEnd(launch, starter, waiting);
  cleanUp(shared, starter, launch.scan_proc);
  ::_exit(0);
}

}  // namespace tarvex::exec::keeper
