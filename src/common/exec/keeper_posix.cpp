// The keeper (see keeper.hpp), on every POSIX system; what differs on Linux
// is in platform_linux.cpp.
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

// Where the system does not signal the keeper when the caller ends, how often
// it looks whether the caller has gone; and how often it sweeps again at the
// end of a run (a process adopted after a sweep gets no signal of its own
// until the next one).
constexpr long long kWatchMs = 50;
constexpr int kSweepMs = 5;

pid_t caller_pid = 0;

// Every signal the keeper catches comes here, and is dropped: it only
// interrupts the wait, after which the keeper looks again at what it waits
// for (the caller's note to end the run among them).
void onSignal(int /*signal*/) {}

// Faults of the keeper's own, which it cannot go on from; and the two
// signals that no process can catch. SIGCONT continues the keeper whatever
// its handler.
bool keptAtDefault(int signal) noexcept {
  switch (signal) {
    case SIGKILL:
    case SIGSTOP:
    case SIGCONT:
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGTRAP:
    case SIGSYS:
    case SIGABRT:
      return true;
    default:
      return false;
  }
}

// The caller's handlers mean nothing here (it forked the keeper with every
// signal blocked). Every signal that would end or stop the keeper is caught,
// so that whatever the program sends its parent (or, through a child, any
// signal it may send) leaves the keeper running; exec sets them back to
// their defaults in the program, and none is ignored, which exec would keep.
// SIGTERM (end the run, or the caller's end on Linux) and SIGCHLD are
// blocked but while the keeper waits for them.
void takeSignals(sigset_t& waiting) noexcept {
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    if (keptAtDefault(signal)) {
      action.sa_handler = SIG_DFL;
    } else {
      action.sa_handler = onSignal;
      action.sa_flags = SA_RESTART;
    }
    ::sigaction(signal, &action, nullptr);  // fails for the signals that are not there
  }
  sigemptyset(&waiting);
  sigset_t caught;
  sigemptyset(&caught);
  sigaddset(&caught, SIGTERM);
  sigaddset(&caught, SIGCHLD);
  ::sigprocmask(SIG_SETMASK, &caught, nullptr);
}

// Sleeps up to ms (-1: with no end), or until a caught signal comes.
void pause(long long ms, const sigset_t& waiting) noexcept {
  if (ms < 0) {
    ::pselect(0, nullptr, nullptr, nullptr, nullptr, &waiting);
    return;
  }
  timespec span{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
  ::pselect(0, nullptr, nullptr, nullptr, &span, &waiting);
}

// Moves fd above the standard streams' numbers when it sits on one, closed on
// exec. False with errno set when it cannot.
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

// Makes the keeper's own standard streams the program's, which it then
// inherits: input the null device, output and error the caller's pipes (error
// the null device when err is -1). The keeper holds no other descriptor.
void placeStreams(Shared& shared, int out, int err) noexcept {
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) {
    shared.null_device.store(true);
    failStart(shared, errno);
  }
  if (null != STDIN_FILENO && (::dup2(null, STDIN_FILENO) < 0 || ::close(null) != 0)) {
    failStart(shared, errno);
  }
  if (::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err >= 0 ? err : STDIN_FILENO, STDERR_FILENO) < 0) {
    failStart(shared, errno);
  }
  ::close(out);
  if (err >= 0) {
    ::close(err);
  }
}

bool callerGone() noexcept { return ::getppid() != caller_pid; }

// Notes how the program ended once it has, leaving it unreaped: while it is
// a zombie its group's number is nobody else's. True once noted.
bool noteEnd(Shared& shared, pid_t program) noexcept {
  if (shared.ended.load()) {
    return true;
  }
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != program) {
    return false;
  }
  shared.code.store(info.si_code);
  shared.value.store(info.si_status);
  shared.ended.store(true);
  return true;
}

// Until the caller has gone, or has ended the run and then the program has
// ended too or the deadline has passed (noted as such). The program's end is
// noted as soon as it comes, for the caller to see. told: the system signals
// the keeper when the caller ends, so it need not look every kWatchMs.
void awaitEnd(const Launch& launch, pid_t program, bool told, const sigset_t& waiting) noexcept {
  Shared& shared = *launch.shared;
  for (;;) {
    const bool ended = noteEnd(shared, program);
    const bool ending = shared.end_run.load();
    if (callerGone() || (ending && ended)) {
      return;
    }
    long long wait = told ? -1 : kWatchMs;
    if (ending && launch.deadline_ms >= 0) {
      const long long left = launch.deadline_ms - MonotonicMs();
      if (left <= 0) {
        shared.timed_out.store(true);
        return;
      }
      wait = wait < 0 || left < wait ? left : wait;
    }
    pause(wait, waiting);
  }
}

// Kills the program's group and reaps the program (killed, it goes at once;
// the group cannot grow after the kill). Then kills every child left
// (adopted orphans), again until none is left or kGiveUpMs has passed, and
// reaps them all. Where it cannot see its children it ends there: the rest
// of the tree is out of its reach.
void cleanUp(pid_t program, bool scan_proc) noexcept {
  const long long give_up = MonotonicMs() + kGiveUpMs;
  ::kill(-program, SIGKILL);
  int status = 0;
  while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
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
  caller_pid = launch.caller;
  sigset_t waiting;
  takeSignals(waiting);
  Shared& shared = *launch.shared;
  int out = launch.out;
  int err = launch.err;
  if (!keepOnly(out, err, launch.fd_bound)) {
    failStart(shared, errno);
  }
  placeStreams(shared, out, err);
  platform::BecomeReaper();
  // SIGTERM, blocked until the keeper waits: a caller that ends before the
  // program has started is seen at the first look.
  const bool told = platform::SignalWhenCallerEnds(SIGTERM);
  const pid_t program = platform::StartProgram(launch);
  if (program < 0) {
    failStart(shared, errno);
  }
  shared.group.store(program);
  ::close(STDIN_FILENO);
  ::close(STDOUT_FILENO);
  ::close(STDERR_FILENO);
  shared.started.store(true);
  awaitEnd(launch, program, told, waiting);
  cleanUp(program, launch.scan_proc);
  ::_exit(0);
}

}  // namespace tarvex::exec::keeper
