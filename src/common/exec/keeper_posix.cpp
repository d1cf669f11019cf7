// The keeper (see keeper.hpp), on every POSIX system; what differs on Linux
// is in platform_linux.cpp.
//
// Everything in this file runs after fork() in a child of a multithreaded
// process and keeps the contract of keeper.hpp: no allocation, no locks, only
// async-signal-safe calls, fixed descriptors, and it never returns.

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

// The keeper's own descriptors, past the four of keeper.hpp.
constexpr int kReportRead = kFirstFree;  // errno of a failed start, from the program
constexpr int kReportWrite = kFirstFree + 1;
constexpr int kWakeRead = kFirstFree + 2;  // a byte for every SIGCHLD
constexpr int kWakeWrite = kFirstFree + 3;

// How long the keeper goes on killing and reaping before it gives up (a
// process it may not signal, a process stuck in the kernel).
constexpr long long kGiveUpMs = 5000;
// How often it sweeps again meanwhile: a process adopted after a sweep (a
// child of a process that was still dying then) gets no signal of its own
// until the next one, and sends no SIGCHLD to wake the keeper before.
constexpr long long kSweepMs = 20;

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

// Before the program exists: tells the caller why it cannot be started.
[[noreturn]] void failStart(int channel, int error) noexcept {
  const Report report{kStartFailed, error};
  writeAll(channel, &report, sizeof report);
  ::_exit(0);
}

extern "C" void onChild(int) {
  const int saved = errno;
  const char byte = 0;
  [[maybe_unused]] ssize_t n = ::write(kWakeWrite, &byte, 1);
  errno = saved;
}

void setAction(int signal, void (*handler)(int), int flags) noexcept {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

void setMask(bool block_all) noexcept {
  sigset_t set;
  if (block_all) {
    sigfillset(&set);
  } else {
    sigemptyset(&set);
  }
  ::sigprocmask(SIG_SETMASK, &set, nullptr);
}

// The caller's handlers mean nothing here: every signal at its default, but a
// write to a pipe whose reader has gone just fails.
void resetSignals() noexcept {
  for (int signal = 1; signal < NSIG; ++signal) {
    setAction(signal, signal == SIGPIPE ? SIG_IGN : SIG_DFL, 0);
  }
}

// Closes every descriptor from 3 up but those in keep.
void closeAllBut(const int* keep, int count, int bound) noexcept {
  int sorted[4];
  for (int i = 0; i < count; ++i) {
    int j = i;
    for (; j > 0 && sorted[j - 1] > keep[i]; --j) {
      sorted[j] = sorted[j - 1];
    }
    sorted[j] = keep[i];
  }
  int from = 3;
  for (int i = 0; i < count; ++i) {
    if (sorted[i] >= from) {
      platform::CloseRange(from, sorted[i], bound);
      from = sorted[i] + 1;
    }
  }
  platform::CloseRange(from, platform::kToTheEnd, bound);
}

// fd moved to the number target (a free one).
bool moveTo(int fd, int target) noexcept {
  if (fd == target) {
    return true;
  }
  if (::dup2(fd, target) < 0) {
    return false;
  }
  ::close(fd);
  return true;
}

// The caller's descriptors to kChannel..kChildIn, everything else inherited
// closed, the keeper's standard streams on the null device, the report and
// wake pipes at their numbers. On failure the caller learns the errno.
void placeDescriptors(const Launch& launch) noexcept {
  int fds[4] = {launch.channel, launch.out, launch.err, launch.in};
  const int count = launch.in >= 0 ? 4 : 3;
  closeAllBut(fds, count, launch.fd_bound);
  // First out of the way of the targets (and of 0 to 2), then onto them.
  for (int i = 0; i < count; ++i) {
    if (fds[i] < kFirstFree) {
      int lifted = ::fcntl(fds[i], F_DUPFD, kFirstFree);
      if (lifted < 0) {
        failStart(fds[0], errno);
      }
      ::close(fds[i]);
      fds[i] = lifted;
    }
  }
  for (int i = 0; i < count; ++i) {
    if (!moveTo(fds[i], kChannel + i)) {
      failStart(fds[0], errno);
    }
    fds[i] = kChannel + i;
  }
  // The program's standard input without an input: the null device, read
  // only. Then the keeper's own standard streams.
  if (count == 3) {
    int input = ::open("/dev/null", O_RDONLY);
    if (input < 0 || !moveTo(input, kChildIn)) {
      failStart(kChannel, errno);
    }
  }
  int null = ::open("/dev/null", O_RDWR);
  if (null < 0) {
    failStart(kChannel, errno);
  }
  for (int target = 0; target < 3; ++target) {
    ::dup2(null, target);
  }
  if (null > 2) {
    ::close(null);
  }
  int report[2];
  int wake[2];
  if (::pipe(report) != 0 || !moveTo(report[0], kReportRead) || !moveTo(report[1], kReportWrite) ||
      ::pipe(wake) != 0 || !moveTo(wake[0], kWakeRead) || !moveTo(wake[1], kWakeWrite)) {
    failStart(kChannel, errno);
  }
  ::fcntl(kReportWrite, F_SETFD, FD_CLOEXEC);
  for (int fd : {kWakeRead, kWakeWrite}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
}

[[noreturn]] void exitWith(int error) noexcept {
  writeAll(kReportWrite, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void runProgram(const Launch& launch) noexcept {
  setAction(SIGCHLD, SIG_DFL, 0);
  setAction(SIGPIPE, SIG_DFL, 0);
  ::setpgid(0, 0);
  if (::dup2(kChildIn, STDIN_FILENO) < 0 || ::dup2(kChildOut, STDOUT_FILENO) < 0 ||
      ::dup2(kChildErr, STDERR_FILENO) < 0) {
    exitWith(errno);
  }
  for (int fd : {kChannel, kChildOut, kChildErr, kChildIn, kReportRead, kWakeRead, kWakeWrite}) {
    ::close(fd);
  }
  if (launch.dir != nullptr && ::chdir(launch.dir) != 0) {
    exitWith(errno);
  }
  ::execve(launch.program, launch.argv, launch.envp);
  exitWith(errno);
}

// How the program ended, or the errno of its failed start, to the caller.
// Called once the program has ended, when the report pipe is closed.
void sendEnding(int code, int status) noexcept {
  Report report{code, status};
  int error = 0;
  if (readAll(kReportRead, &error, sizeof error)) {
    report = Report{kStartFailed, error};
  }
  writeAll(kChannel, &report, sizeof report);
}

void drainWakes() noexcept {
  char bytes[64];
  while (::read(kWakeRead, bytes, sizeof bytes) > 0) {
  }
}

// Until the caller ends the run: tells it how the program ended as soon as
// it has, but leaves it unreaped, so that its process id, and with it its
// group's, stays ours until the group is killed. True once reported.
bool watch(pid_t program, bool reported) noexcept {
  for (;;) {
    pollfd entries[2] = {{kChannel, POLLIN, 0}, {kWakeRead, POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return reported;
    }
    if (entries[1].revents != 0) {
      drainWakes();
      siginfo_t info{};
      if (!reported &&
          ::waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == program) {
        sendEnding(info.si_code, info.si_status);
        reported = true;
      }
    }
    if ((entries[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      return reported;
    }
  }
}

// Kills the program's group and every child left (its adopted orphans),
// again until none is left, and reaps them all.
void cleanUp(pid_t program, bool reported) noexcept {
  const long long give_up = monotonicMs() + kGiveUpMs;
  bool program_reaped = program < 0;
  for (;;) {
    if (!program_reaped) {
      ::kill(-program, SIGKILL);
      ::kill(program, SIGKILL);
    }
    platform::KillChildren();
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
      if (reaped != program) {
        continue;
      }
      program_reaped = true;
      if (!reported) {
        bool signaled = WIFSIGNALED(status);
        int code = !signaled ? CLD_EXITED : WCOREDUMP(status) ? CLD_DUMPED : CLD_KILLED;
        sendEnding(code, signaled ? WTERMSIG(status) : WEXITSTATUS(status));
        reported = true;
      }
    }
    const long long left = give_up - monotonicMs();
    if ((reaped < 0 && errno == ECHILD) || left <= 0) {
      return;
    }
    pollfd entry{kWakeRead, POLLIN, 0};
    ::poll(&entry, 1, static_cast<int>(left < kSweepMs ? left : kSweepMs));
    drainWakes();
  }
}

}  // namespace

[[noreturn]] void RunKeeper(const Launch& launch) noexcept {
  setMask(true);
  resetSignals();
  // A group of its own: the terminal's interrupt goes to the caller, not to
  // the keeper, which cleans up once the caller has gone.
  ::setpgid(0, 0);
  placeDescriptors(launch);
  setAction(SIGCHLD, onChild, SA_NOCLDSTOP | SA_RESTART);
  setMask(false);
  platform::BecomeReaper();

  const pid_t program = platform::StartProgram(
      [](const void* what) { runProgram(*static_cast<const Launch*>(what)); }, &launch);
  bool reported = false;
  if (program < 0) {
    const Report report{kStartFailed, errno};
    writeAll(kChannel, &report, sizeof report);
    reported = true;
  } else {
    ::setpgid(program, program);
  }
  for (int fd : {kChildOut, kChildErr, kChildIn, kReportWrite}) {
    ::close(fd);
  }
  reported = watch(program, reported);
  cleanUp(program, reported);
  ::_exit(0);
}

}  // namespace tarvex::exec::keeper
