#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/exec/exec.hpp"
#include "common/exec/exit_text.hpp"

extern char** environ;

namespace tarvex::exec {

namespace {

using Clock = std::chrono::steady_clock;

// "no such file or directory": the system's text for an errno value, lower
// case like the rest of our messages.
std::string errnoText(int error) {
  std::string text = std::generic_category().message(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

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

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  posix_spawn_file_actions_t* Actions() { return &actions_; }
  posix_spawnattr_t* Attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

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

void killTree(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// Waits for the child until the deadline. True when it has ended (status
// filled); false when the deadline came first.
bool waitUntil(pid_t pid, int& status, const std::optional<Clock::time_point>& deadline) {
  if (!deadline) {
    while (::waitpid(pid, &status, 0) == -1) {
      if (errno != EINTR) {
        return true;
      }
    }
    return true;
  }
  auto pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  Fd process(pidfd);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done == -1 && errno != EINTR)) {
      return true;
    }
    if (pastDeadline(deadline)) {
      return false;
    }
    if (process.Open()) {
      pollfd entry{process.Get(), POLLIN, 0};
      ::poll(&entry, 1, pollTimeout(deadline));
    } else {
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
  }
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
  bool with_input = request.input.has_value();
  if ((with_input && !makePipe(in_read, in_write)) || !makePipe(out_read, out_write) ||
      !makePipe(err_read, err_write)) {
    return Fail("fork/exec " + program + ": " + errnoText(errno));
  }

  SpawnSetup setup;
  auto* actions = setup.Actions();
  if (with_input) {
    ::posix_spawn_file_actions_adddup2(actions, in_read.Get(), STDIN_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  ::posix_spawn_file_actions_adddup2(actions, out_write.Get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(actions, err_write.Get(), STDERR_FILENO);
  if (!request.dir.empty()) {
    ::posix_spawn_file_actions_addchdir_np(actions, request.dir.c_str());
  }

  // Its own process group, so that the deadline takes its children too; no
  // blocked signals and SIGPIPE at its default whatever this process does.
  auto* attr = setup.Attr();
  ::posix_spawnattr_setflags(
      attr,
      static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  ::posix_spawnattr_setpgroup(attr, 0);
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(attr, &defaults);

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

  std::optional<SigpipeGuard> sigpipe;
  if (with_input) {
    sigpipe.emplace();
  }

  pid_t pid = 0;
  int spawn_error = ::posix_spawn(&pid, program.c_str(), actions, attr, argv.data(), env);
  if (spawn_error != 0) {
    return Fail("fork/exec " + program + ": " + errnoText(spawn_error));
  }
  in_read.Close();
  out_write.Close();
  err_write.Close();

  Outcome outcome;
  std::string_view pending;
  if (with_input) {
    pending = *request.input;
    setNonBlocking(in_write.Get());
    if (pending.empty()) {
      in_write.Close();
    }
  }

  std::vector<char> buffer(64 * 1024);
  while (in_write.Open() || out_read.Open() || err_read.Open()) {
    if (pastDeadline(deadline)) {
      killTree(pid);
      outcome.timed_out = true;
      break;
    }
    pollfd entries[3];
    Fd* owners[3];
    std::string* sinks[3];
    nfds_t count = 0;
    auto add = [&](Fd& fd, short events, std::string* sink) {
      if (fd.Open()) {
        entries[count] = pollfd{fd.Get(), events, 0};
        owners[count] = &fd;
        sinks[count] = sink;
        ++count;
      }
    };
    add(out_read, POLLIN, &outcome.out);
    add(err_read, POLLIN, &outcome.err);
    add(in_write, POLLOUT, nullptr);
    int ready = ::poll(entries, count, pollTimeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      killTree(pid);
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
          sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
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

  int status = 0;
  if (!waitUntil(pid, status, deadline)) {
    killTree(pid);
    outcome.timed_out = true;
    waitUntil(pid, status, std::nullopt);
  }
  if (WIFEXITED(status)) {
    outcome.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
    outcome.exit_code = 128 + outcome.signal;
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
