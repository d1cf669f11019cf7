#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/exec/exec.hpp"
#include "common/exec/exit_text.hpp"
#include "os/syserror.hpp"

extern char** environ;

namespace tarvex::exec {

namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  [[nodiscard]] int Get() const { return fd_; }
  [[nodiscard]] bool Open() const { return fd_ >= 0; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

// A pipe whose ends are closed on exec and never take the numbers 0 to 2, so
// that wiring the child's standard streams cannot clobber one of them.
int lift(int fd) {
  if (fd >= 0 && fd < 3) {
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
  }
  return fd;
}

bool makePipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return false;
  }
  read_end.Reset(lift(fds[0]));
  write_end.Reset(lift(fds[1]));
  return read_end.Open() && write_end.Open();
}

void setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) {
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
}

bool isAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

// The child's environment: the inherited entries with the request's names
// replaced (or removed, for an empty value).
std::vector<std::string> buildEnvironment(
    const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = std::any_of(changes.begin(), changes.end(),
                                [&](const auto& change) { return change.first == name; });
    if (!replaced) {
      entries.push_back(std::move(entry));
    }
  }
  for (const auto& [name, value] : changes) {
    if (!value.empty()) {
      entries.push_back(name + "=" + value);
    }
  }
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (auto& text : texts) {
    result.push_back(text.data());
  }
  result.push_back(nullptr);
  return result;
}

// Blocks SIGPIPE in this thread while input is written to a child that may
// already be gone; a pending SIGPIPE raised by such a write is consumed before
// the old mask comes back.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;
  ~SigpipeGuard() {
    if (!was_pending_ && sigismember(&old_, SIGPIPE) != 1) {
      sigset_t pipe_set;
      sigemptyset(&pipe_set);
      sigaddset(&pipe_set, SIGPIPE);
      timespec zero{0, 0};
      while (::sigtimedwait(&pipe_set, nullptr, &zero) == -1 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_{};
  bool was_pending_ = false;
};

int pollTimeout(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) {
    return -1;
  }
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

bool pastDeadline(const std::optional<Clock::time_point>& deadline) {
  return deadline && Clock::now() >= *deadline;
}

// Where the bytes of one output stream go: kept up to a limit, counted all.
struct Sink {
  std::string* data;
  std::optional<std::size_t> limit;
  std::uint64_t* total;

  void Append(const char* bytes, std::size_t n) const {
    *total += n;
    std::size_t room = limit ? *limit - std::min(*limit, data->size()) : n;
    data->append(bytes, std::min(n, room));
  }
};

// The keeper: a process of ours between this one and the program, one per
// run. It makes itself a child subreaper, so that every descendant of the
// program that loses its parent (a daemon that forked twice, a child in a
// session of its own) becomes the keeper's child rather than init's. When we
// close its control pipe (at the end of the run, at the deadline, or when this
// process dies) it kills the program's process group and then every child it
// has left, again and again until none is left, and reaps them all. So the
// deadline reaches the program's whole tree, and nothing of one run touches
// another run's processes.
//
// Between fork and exit the keeper and the program run only system calls
// that are safe after fork in a threaded process: no allocation, no locks.

// The keeper's descriptors, moved to fixed numbers.
constexpr int kChildIn = 3;
constexpr int kChildOut = 4;
constexpr int kChildErr = 5;
constexpr int kReport = 6;   // program side: errno of a failed start
constexpr int kControl = 7;  // keeper side: closed by us when the run ends
constexpr int kStatus = 8;   // keeper side: how the program ended
constexpr int kKeeperFds = 6;

// What the keeper reports about the program: waitid's code and status.
struct Ending {
  int code = 0;    // CLD_EXITED, CLD_KILLED or CLD_DUMPED
  int status = 0;  // exit status or signal number
};

void writeAll(int fd, const void* data, std::size_t size) {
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

[[noreturn]] void reportAndExit(int error) {
  writeAll(kReport, &error, sizeof error);
  ::_exit(127);
}

void closeFrom(int first) {
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0) == 0) {
    return;
  }
  rlimit limit{};
  rlim_t last = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < last) {
    last = limit.rlim_cur;
  }
  for (rlim_t fd = static_cast<rlim_t>(first); fd < last; ++fd) {
    ::close(static_cast<int>(fd));
  }
}

struct LinuxDirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

// The parent process id in /proc/<pid>/stat, -1 when unreadable.
pid_t parentOf(const char* pid_text) {
  char path[64] = "/proc/";
  std::size_t at = 6;
  for (const char* c = pid_text; *c != '\0' && at < sizeof path - 8; ++c) {
    path[at++] = *c;
  }
  for (const char* c = "/stat"; *c != '\0'; ++c) {
    path[at++] = *c;
  }
  path[at] = '\0';
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  char stat[512];
  ssize_t n = ::read(fd, stat, sizeof stat - 1);
  ::close(fd);
  if (n <= 0) {
    return -1;
  }
  // "pid (name) S ppid ...": the name may hold anything, ")" included.
  const char* close_paren = nullptr;
  for (ssize_t i = 0; i < n; ++i) {
    if (stat[i] == ')') {
      close_paren = stat + i;
    }
  }
  if (close_paren == nullptr || close_paren + 4 >= stat + n) {
    return -1;
  }
  const char* c = close_paren + 4;  // past ") S "
  pid_t ppid = 0;
  for (; c < stat + n && *c >= '0' && *c <= '9'; ++c) {
    ppid = ppid * 10 + (*c - '0');
  }
  return ppid;
}

// Sends SIGKILL to every child of the keeper.
void killChildren(pid_t self) {
  int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    return;
  }
  alignas(8) char buffer[8192];
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    for (long offset = 0; offset < n;) {
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
      offset += entry->d_reclen;
      const char* name = entry->d_name;
      if (*name < '1' || *name > '9') {
        continue;
      }
      pid_t pid = 0;
      for (const char* c = name; *c >= '0' && *c <= '9'; ++c) {
        pid = pid * 10 + (*c - '0');
      }
      if (parentOf(name) == self) {
        ::kill(pid, SIGKILL);
      }
    }
  }
  ::close(dir);
}

Ending endingOf(int wait_status) {
  if (WIFSIGNALED(wait_status)) {
    return {WCOREDUMP(wait_status) ? CLD_DUMPED : CLD_KILLED, WTERMSIG(wait_status)};
  }
  return {CLD_EXITED, WEXITSTATUS(wait_status)};
}

long long monotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

struct Launch {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* dir;  // null for the caller's
};

[[noreturn]] void runProgram(const Launch& launch) {
  ::setpgid(0, 0);
  ::signal(SIGPIPE, SIG_DFL);
  if (::dup2(kChildIn, STDIN_FILENO) < 0 || ::dup2(kChildOut, STDOUT_FILENO) < 0 ||
      ::dup2(kChildErr, STDERR_FILENO) < 0) {
    reportAndExit(errno);
  }
  ::fcntl(kReport, F_SETFD, FD_CLOEXEC);
  ::close(kChildIn);
  ::close(kChildOut);
  ::close(kChildErr);
  ::close(kControl);
  ::close(kStatus);
  if (launch.dir != nullptr && ::chdir(launch.dir) != 0) {
    reportAndExit(errno);
  }
  ::execve(launch.program, launch.argv, launch.envp);
  reportAndExit(errno);
}

[[noreturn]] void runKeeper(const int (&fds)[kKeeperFds], const Launch& launch) {
  // Signals at their defaults and unblocked: this process's handlers mean
  // nothing here. A write to a pipe whose reader has gone just fails.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action {};
    action.sa_handler = sig == SIGPIPE ? SIG_IGN : SIG_DFL;
    ::sigaction(sig, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // A group of its own: the terminal's interrupt goes to us, not to the
  // keeper, which cleans up when we are gone.
  ::setpgid(0, 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);

  // Our descriptors to 3..8, everything else inherited closed; standard
  // streams on the null device.
  int moved[kKeeperFds];
  for (int i = 0; i < kKeeperFds; ++i) {
    moved[i] = ::fcntl(fds[i], F_DUPFD, 16);
  }
  for (int i = 0; i < kKeeperFds; ++i) {
    ::dup2(moved[i], kChildIn + i);
  }
  closeFrom(kChildIn + kKeeperFds);
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) {
      ::close(null);
    }
  }

  pid_t program = ::fork();
  if (program == 0) {
    runProgram(launch);
  }
  if (program < 0) {
    int error = errno;
    writeAll(kReport, &error, sizeof error);
  } else {
    ::setpgid(program, program);
  }
  for (int fd : {kChildIn, kChildOut, kChildErr, kReport}) {
    ::close(fd);
  }

  // Tell how the program ended as soon as it has, but leave it unreaped: its
  // process id, and with it its group's, stays ours until the group is
  // killed.
  bool reported = program < 0;
  int process = program > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, program, 0)) : -1;
  for (;;) {
    pollfd entries[2] = {{kControl, POLLIN, 0}, {process, POLLIN, 0}};
    nfds_t count = process >= 0 ? 2 : 1;
    int wait_ms = reported || process >= 0 ? -1 : 10;
    ::poll(entries, count, wait_ms);
    if (!reported) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == program) {
        Ending ending{info.si_code, info.si_status};
        writeAll(kStatus, &ending, sizeof ending);
        reported = true;
        if (process >= 0) {
          ::close(process);
          process = -1;
        }
      }
    }
    if ((entries[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      break;
    }
  }

  if (program > 0) {
    ::kill(-program, SIGKILL);
    ::kill(program, SIGKILL);
  }
  const pid_t self = ::getpid();
  const long long give_up = monotonicMs() + 5000;
  for (;;) {
    int wait_status = 0;
    pid_t reaped = 0;
    while ((reaped = ::waitpid(-1, &wait_status, WNOHANG)) > 0) {
      if (reaped == program && !reported) {
        Ending ending = endingOf(wait_status);
        writeAll(kStatus, &ending, sizeof ending);
        reported = true;
      }
    }
    if ((reaped < 0 && errno == ECHILD) || monotonicMs() > give_up) {
      break;
    }
    killChildren(self);
    timespec pause{0, 2'000'000};
    ::nanosleep(&pause, nullptr);
  }
  ::_exit(0);
}

}  // namespace

namespace detail {

std::string ExitFailure(const Outcome& outcome) {
  if (outcome.signal != 0) {
    const char* description = ::sigdescr_np(outcome.signal);
    std::string text = description != nullptr ? description : std::to_string(outcome.signal);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
      text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return "signal: " + text;
  }
  if (outcome.exit_code != 0) {
    return "exit status " + std::to_string(outcome.exit_code);
  }
  return {};
}

}  // namespace detail

Result<Outcome> Run(const Request& request) {
  const std::string& program = request.program;
  if (!isAbsolute(program)) {
    return Fail("fork/exec " + program + ": program path is not absolute");
  }
  std::optional<Clock::time_point> deadline;
  if (request.timeout) {
    deadline = Clock::now() + *request.timeout;
  }

  Fd in_read, in_write, out_read, out_write, err_read, err_write;
  Fd report_read, report_write, control_read, control_write, status_read, status_write;
  bool with_input = request.input.has_value();
  if (!with_input) {
    in_read.Reset(lift(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
  }
  if ((with_input && !makePipe(in_read, in_write)) || !in_read.Open() ||
      !makePipe(out_read, out_write) || !makePipe(err_read, err_write) ||
      !makePipe(report_read, report_write) || !makePipe(control_read, control_write) ||
      !makePipe(status_read, status_write)) {
    return Fail("fork/exec " + program + ": " + os::SystemMessage(errno));
  }

  std::vector<std::string> argv_texts;
  argv_texts.reserve(request.args.size() + 1);
  argv_texts.push_back(program);
  argv_texts.insert(argv_texts.end(), request.args.begin(), request.args.end());
  auto argv = pointers(argv_texts);
  std::vector<std::string> env_texts;
  std::vector<char*> envp;
  char** env = environ;
  if (!request.env.empty()) {
    env_texts = buildEnvironment(request.env);
    envp = pointers(env_texts);
    env = envp.data();
  }
  const Launch launch{program.c_str(), argv.data(), env,
                      request.dir.empty() ? nullptr : request.dir.c_str()};
  const int keeper_fds[kKeeperFds] = {in_read.Get(),      out_write.Get(),    err_write.Get(),
                                      report_write.Get(), control_read.Get(), status_write.Get()};

  std::optional<SigpipeGuard> sigpipe;
  if (with_input) {
    sigpipe.emplace();
  }

  pid_t keeper = ::fork();
  if (keeper == 0) {
    runKeeper(keeper_fds, launch);
  }
  if (keeper < 0) {
    return Fail("fork/exec " + program + ": " + os::SystemMessage(errno));
  }
  in_read.Close();
  out_write.Close();
  err_write.Close();
  report_write.Close();
  control_read.Close();
  status_write.Close();

  // Closing the control pipe ends the keeper: it kills what is left of the
  // program's tree, reaps it and exits.
  auto finish = [&] {
    control_write.Close();
    int keeper_status = 0;
    while (::waitpid(keeper, &keeper_status, 0) == -1 && errno == EINTR) {
    }
  };

  // The start report: nothing when the program was started, else its errno.
  int start_error = 0;
  std::size_t got = 0;
  for (;;) {
    ssize_t n = ::read(report_read.Get(), reinterpret_cast<char*>(&start_error) + got,
                       sizeof start_error - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      if (got < sizeof start_error) {
        continue;
      }
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    break;
  }
  report_read.Close();
  if (got == sizeof start_error) {
    finish();
    return Fail("fork/exec " + program + ": " + os::SystemMessage(start_error));
  }

  Outcome outcome;
  std::string_view pending;
  if (with_input) {
    pending = *request.input;
    setNonBlocking(in_write.Get());
    if (pending.empty()) {
      in_write.Close();
    }
  }

  const Sink out_sink{&outcome.out, request.max_out, &outcome.out_total};
  const Sink err_sink{&outcome.err, request.max_err, &outcome.err_total};
  std::vector<char> buffer(64 * 1024);
  while (in_write.Open() || out_read.Open() || err_read.Open()) {
    if (pastDeadline(deadline)) {
      outcome.timed_out = true;
      break;
    }
    pollfd entries[3];
    Fd* owners[3];
    const Sink* sinks[3];
    nfds_t count = 0;
    auto add = [&](Fd& fd, short events, const Sink* sink) {
      if (fd.Open()) {
        entries[count] = pollfd{fd.Get(), events, 0};
        owners[count] = &fd;
        sinks[count] = sink;
        ++count;
      }
    };
    add(out_read, POLLIN, &out_sink);
    add(err_read, POLLIN, &err_sink);
    add(in_write, POLLOUT, nullptr);
    int ready = ::poll(entries, count, pollTimeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (entries[i].revents == 0) {
        continue;
      }
      Fd& fd = *owners[i];
      if (sinks[i] != nullptr) {
        ssize_t n = ::read(fd.Get(), buffer.data(), buffer.size());
        if (n > 0) {
          sinks[i]->Append(buffer.data(), static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          fd.Close();
        }
      } else {
        ssize_t n = ::write(fd.Get(), pending.data(), pending.size());
        if (n >= 0) {
          pending.remove_prefix(static_cast<std::size_t>(n));
          if (pending.empty()) {
            fd.Close();
          }
        } else if (errno != EINTR && errno != EAGAIN) {
          fd.Close();  // the child closed its input (EPIPE): stop feeding it
        }
      }
    }
  }
  in_write.Close();
  out_read.Close();
  err_read.Close();

  // How the program ended, reported by the keeper; at the deadline the
  // keeper kills it first.
  Ending ending{CLD_KILLED, SIGKILL};
  auto readEnding = [&](int timeout_ms) {
    pollfd entry{status_read.Get(), POLLIN, 0};
    int ready = ::poll(&entry, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) {
      return false;
    }
    if (ready <= 0) {
      return ready != 0;  // a failing poll: stop waiting
    }
    Ending read{};
    std::size_t filled = 0;
    while (filled < sizeof read) {
      ssize_t n =
          ::read(status_read.Get(), reinterpret_cast<char*>(&read) + filled, sizeof read - filled);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return true;  // the keeper has gone without a word
      }
      filled += static_cast<std::size_t>(n);
    }
    ending = read;
    return true;
  };
  bool ended = false;
  while (!ended && !outcome.timed_out) {
    if (pastDeadline(deadline)) {
      outcome.timed_out = true;
      break;
    }
    ended = readEnding(pollTimeout(deadline));
  }
  finish();
  while (!ended) {
    ended = readEnding(-1);
  }

  if (ending.code == CLD_EXITED) {
    outcome.exit_code = ending.status;
  } else {
    outcome.signal = ending.status;
    outcome.exit_code = 128 + ending.status;
  }
  return outcome;
}

Result<std::string> LookPath(const std::string& name) {
  auto notFound = [&] {
    return Fail("exec: \"" + name + "\": executable file not found in $PATH");
  };
  if (name.empty() || name.find('/') != std::string::npos) {
    return notFound();
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) {
    return notFound();
  }
  std::string_view rest(path);
  for (;;) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') {
        candidate += '/';
      }
      candidate += name;
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          (info.st_mode & 0111) != 0 && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(colon + 1);
  }
  return notFound();
}

}  // namespace tarvex::exec
