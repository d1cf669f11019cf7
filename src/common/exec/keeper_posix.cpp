// The keeper (see keeper.hpp), on every POSIX system; what differs on Linux
// is in platform_linux.cpp.
//
// Everything in this file runs after fork() in a child of a multithreaded
// process and keeps the contract of keeper.hpp: no allocation, no locks, only
// async-signal-safe calls, fixed storage and descriptors, and it never
// returns.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "common/exec/keeper.hpp"
#include "common/exec/platform.hpp"

namespace tarvex::exec::keeper {

namespace {

// The keeper's descriptors of one run, past those of keeper.hpp.
constexpr int kReportRead = kFirstFree;  // errno of a failed start, from the program
constexpr int kReportWrite = kFirstFree + 1;

// How long the keeper goes on killing and reaping before it gives up (a
// process it may not signal, a process stuck in the kernel).
constexpr long long kGiveUpMs = 5000;
// How often it sweeps again meanwhile: a process adopted after a sweep (a
// child of a process that was still dying then) gets no signal of its own
// until the next one, and sends no SIGCHLD to wake the keeper before.
constexpr long long kSweepMs = 20;

// A run as received: its texts, and pointers into them for execve.
struct Run {
  const char* program = nullptr;
  char** argv = nullptr;
  char** envp = nullptr;
  const char* dir = nullptr;  // null for the keeper's
};

// Fixed storage for the run being received; the keeper serves one at a time.
char texts[kMostBytes];
char* pointers[kMostTexts + 2];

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

void report(int code, int value) noexcept {
  const Report message{code, value};
  writeAll(kChannel, &message, sizeof message);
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

// Once, at the start: the channel at kChannel and every other inherited
// descriptor closed, the standard streams on the null device, the wake pipe.
// A keeper that cannot set itself up exits, and the caller sees its channel
// close.
void setUp(const Start& start) noexcept {
  int channel = start.channel;
  if (channel < kFirstFree) {
    channel = ::fcntl(channel, F_DUPFD, kFirstFree);
    if (channel < 0) {
      ::_exit(1);
    }
  }
  platform::CloseRange(3, channel, start.fd_bound);
  platform::CloseRange(channel + 1, platform::kToTheEnd, start.fd_bound);
  if (!moveTo(channel, kChannel)) {
    ::_exit(1);
  }
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) {
    ::_exit(1);
  }
  for (int target = 0; target < 3; ++target) {
    ::dup2(null, target);
  }
  if (null > 2) {
    ::close(null);
  }
  int wake[2];
  if (::pipe(wake) != 0) {
    ::_exit(1);
  }
  if (!moveTo(wake[0], kWakeRead) || !moveTo(wake[1], kWakeWrite)) {
    ::_exit(1);
  }
  for (int fd : {kWakeRead, kWakeWrite}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
}

// The descriptors attached to a message (closed past the third). Gives how
// many came.
int takeDescriptors(msghdr& message, int (&fds)[3]) noexcept {
  int count = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) {
      continue;
    }
    const std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < n; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      if (count < 3) {
        fds[count++] = fd;
      } else {
        ::close(fd);
      }
    }
  }
  return count;
}

// Moves fds[i] to kChildOut + i. The kernel gives received descriptors the
// lowest free numbers, which are those; one that sits on another's number is
// first lifted out of the way.
bool placeDescriptors(int (&fds)[3], int count) noexcept {
  for (int i = 0; i < count; ++i) {
    if (fds[i] != kChildOut + i && fds[i] >= kChildOut && fds[i] <= kChildIn) {
      const int lifted = ::fcntl(fds[i], F_DUPFD_CLOEXEC, kFirstFree);
      ::close(fds[i]);
      fds[i] = lifted;
    }
  }
  bool placed = true;
  for (int i = 0; i < count; ++i) {
    placed = placed && fds[i] >= 0 && moveTo(fds[i], kChildOut + i);
  }
  return placed;
}

// The texts of a run into pointers for execve; false when they do not match
// the header.
bool parseTexts(const RunHeader& header, Run& run) noexcept {
  const std::size_t strings = std::size_t{header.argc} + header.envc + 1 + header.has_dir;
  if (header.bytes == 0 || texts[header.bytes - 1] != '\0' || header.argc == 0 ||
      std::size_t{header.argc} + header.envc > kMostTexts) {
    return false;
  }
  char* found[4] = {};  // program, argv, envp, dir
  std::size_t index = 0;
  std::size_t next = 0;
  for (std::size_t at = 0; at < header.bytes && index < strings; ++index) {
    char* text = texts + at;
    at += std::strlen(text) + 1;
    if (index == 0) {
      found[0] = text;
    } else if (index <= header.argc) {
      pointers[next++] = text;
      if (index == header.argc) {
        pointers[next++] = nullptr;
      }
    } else if (index <= std::size_t{header.argc} + header.envc) {
      pointers[next++] = text;
    } else {
      found[3] = text;
    }
  }
  if (index != strings) {
    return false;
  }
  pointers[next] = nullptr;
  run.program = found[0];
  run.argv = pointers;
  run.envp = pointers + header.argc + 1;
  run.dir = found[3];
  return true;
}

// Waits for the next run and takes it: its descriptors at kChildOut,
// kChildErr and kChildIn (the null device without input), its texts parsed.
// False when the caller has gone; a run that came wrong is answered with a
// failed start and its end waited for.
enum class Received { kRun, kBad, kGone };
Received receiveRun(Run& run) noexcept {
  RunHeader header{};
  iovec part{&header, sizeof header};
  alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n = 0;
  do {
    n = ::recvmsg(kChannel, &message, MSG_WAITALL | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof header)) {
    return Received::kGone;
  }
  int fds[3] = {-1, -1, -1};
  const int count = takeDescriptors(message, fds);
  const int expected = header.has_input != 0 ? 3 : 2;
  if (header.bytes > kMostBytes) {
    return Received::kGone;  // not from our caller
  }
  if (!readAll(kChannel, texts, header.bytes)) {
    return Received::kGone;
  }
  bool placed =
      count == expected && (message.msg_flags & MSG_CTRUNC) == 0 && placeDescriptors(fds, count);
  // Without input, the null device, read only; opened once the others hold
  // their numbers, so that it takes none of them.
  if (placed && expected == 2) {
    fds[2] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    placed = fds[2] >= 0 && moveTo(fds[2], kChildIn);
  }
  if (!placed || !parseTexts(header, run)) {
    for (int fd : {fds[0], fds[1], fds[2], kChildOut, kChildErr, kChildIn}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
    return Received::kBad;
  }
  return Received::kRun;
}

[[noreturn]] void exitWith(int error) noexcept {
  writeAll(kReportWrite, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void runProgram(const Run& run) noexcept {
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
  if (run.dir != nullptr && ::chdir(run.dir) != 0) {
    exitWith(errno);
  }
  ::execve(run.program, run.argv, run.envp);
  exitWith(errno);
}

// Starts the program of a run; -1 (reported to the caller) when it cannot.
pid_t startProgram(const Run& run) noexcept {
  int pipe_ends[2];
  pid_t program = -1;
  if (::pipe(pipe_ends) != 0 || !moveTo(pipe_ends[0], kReportRead) ||
      !moveTo(pipe_ends[1], kReportWrite)) {
    report(kStartFailed, errno);
  } else {
    ::fcntl(kReportRead, F_SETFD, FD_CLOEXEC);
    ::fcntl(kReportWrite, F_SETFD, FD_CLOEXEC);
    program = platform::ForkProgram();
    if (program == 0) {
      runProgram(run);
    }
    if (program < 0) {
      report(kStartFailed, errno);
    } else {
      ::setpgid(program, program);
    }
  }
  for (int fd : {kChildOut, kChildErr, kChildIn, kReportWrite}) {
    ::close(fd);
  }
  return program;
}

// How the program ended, or the errno of its failed start, to the caller.
// Called once the program has ended, when the report pipe is closed.
void sendEnding(int code, int status) noexcept {
  int error = 0;
  if (readAll(kReportRead, &error, sizeof error)) {
    report(kStartFailed, error);
  } else {
    report(code, status);
  }
}

void drainWakes() noexcept {
  char bytes[64];
  while (::read(kWakeRead, bytes, sizeof bytes) > 0) {
  }
}

// Until the caller ends the run: tells it how the program ended as soon as
// it has, but leaves it unreaped, so that its process id, and with it its
// group's, stays ours until the group is killed. True when the caller has
// gone rather than ended the run.
bool watch(pid_t program, bool& reported) noexcept {
  for (;;) {
    pollfd entries[2] = {{kChannel, POLLIN, 0}, {kWakeRead, POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return true;
    }
    if (entries[1].revents != 0) {
      drainWakes();
      siginfo_t info{};
      if (!reported && program > 0 &&
          ::waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == program) {
        sendEnding(info.si_code, info.si_status);
        reported = true;
      }
    }
    if ((entries[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char byte = 0;
      ssize_t n = 0;
      do {
        n = ::read(kChannel, &byte, 1);
      } while (n < 0 && errno == EINTR);
      return n != 1 || byte != kEndOfRun;
    }
  }
}

// Kills the program's group and every child left (its adopted orphans),
// again until none is left, and reaps them all.
void cleanUp(pid_t program, bool& reported) noexcept {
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

[[noreturn]] void RunKeeper(const Start& start) noexcept {
  setMask(true);
  resetSignals();
  // A group of its own: the terminal's interrupt goes to the caller, not to
  // the keeper, which cleans up once the caller has gone.
  ::setpgid(0, 0);
  setUp(start);
  setAction(SIGCHLD, onChild, SA_NOCLDSTOP | SA_RESTART);
  setMask(false);
  platform::BecomeReaper();

  for (;;) {
    Run run;
    const Received received = receiveRun(run);
    if (received == Received::kGone) {
      bool reported = true;
      cleanUp(-1, reported);
      ::_exit(0);
    }
    bool reported = false;
    pid_t program = -1;
    if (received == Received::kBad) {
      report(kStartFailed, EINVAL);
      reported = true;
    } else {
      program = startProgram(run);
      reported = program < 0;
    }
    const bool gone = watch(program, reported);
    cleanUp(program, reported);
    ::close(kReportRead);
    if (gone) {
      ::_exit(0);
    }
    report(kDone, 0);
  }
}

}  // namespace tarvex::exec::keeper
