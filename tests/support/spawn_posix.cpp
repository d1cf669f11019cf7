/*
 * Starts a program with posix_spawn and talks to it over three pipes. Spawn prepares the
 * arguments, environment and pipes, starts the child in its own process group and closes the
 * child's pipe ends on this side. A single poll loop, pump, then feeds the input and gathers both
 * outputs until the pipes close or the deadline passes. Past the deadline the group is killed; in
 * both cases the child is reaped for its status.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "support/spawn.hpp"

extern char** environ;

namespace tarvex::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Closes a descriptor when it goes.
struct Owned {
  int fd = -1;
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { Close(); }
  void Close() {
    if (fd >= 0) {
      ::close(fd);
      // Marks it closed, so that the destructor, or a second Close, does not close a number that
      // may have been given out again.
      fd = -1;
    }
  }
};

// Both arguments must be empty: their descriptors are overwritten without being closed. O_CLOEXEC
// keeps the pipe ends from leaking into programs started by this process.
bool makePipe(Owned& read_end, Owned& write_end) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return false;
  }
  read_end.fd = ends[0];
  write_end.fd = ends[1];
  return true;
}

// This process's environment with the changes of options (an empty value
// removes the variable).
std::vector<std::string> environment(const RunOptions& options) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    // Drops each inherited entry that options mention, whether they set or remove it. Without this
    // a changed variable would stand twice, and which one the program sees would be up to its
    // lookup.
    if (std::none_of(options.env.begin(), options.env.end(),
                     [&](const auto& change) { return change.first == name; })) {
      entries.emplace_back(entry);
    }
  }
  for (const auto& [name, value] : options.env) {
    if (!value.empty()) {
      entries.push_back(name + "=" + value);
    }
  }
  return entries;
}

// The pointers lead into the strings, so texts must stay alive and unchanged until the program has
// been started. The closing null ends the array, as exec requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) {
    result.push_back(text.data());
  }
  result.push_back(nullptr);
  return result;
}

// Feeds the input and reads both streams until all three are closed or the
// deadline has passed; false then.
bool pump(Owned (&fds)[3], std::string_view input, std::string* (&sinks)[3],
          Clock::time_point deadline) {
  // With nothing to send, closing at once gives the reader its end of input. Otherwise the pipe is
  // made non-blocking: a write larger than the free space would block while the child itself waits
  // for its output to be read.
  if (input.empty()) {
    fds[2].Close();
  } else {
    ::fcntl(fds[2].fd, F_SETFL, O_NONBLOCK);
  }
  char buffer[16384];
  while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
    // Rounded up, so that 0.4 ms left counts as 1 and not as a deadline already passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return false;
    }
    // A closed stream has descriptor -1, which poll skips and reports with revents 0, so the slots
    // keep their numbers.
    pollfd entries[3] = {{fds[0].fd, POLLIN, 0}, {fds[1].fd, POLLIN, 0}, {fds[2].fd, POLLOUT, 0}};
    // Waits at most a second at a time, which also keeps the value within an int. A failed poll,
    // such as one cut short by a signal, goes back to the deadline check.
    if (::poll(entries, 3, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0) {
      continue;
    }
    for (int i = 0; i < 3; ++i) {
      if (entries[i].revents == 0) {
        continue;
      }
      const ssize_t n = i < 2 ? ::read(fds[i].fd, buffer, sizeof buffer)
                              : ::write(fds[i].fd, input.data(), input.size());
      if (n > 0 && i < 2) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n > 0) {
        // A pipe may take just part of the input; the rest waits for the next round.
        input.remove_prefix(static_cast<std::size_t>(n));
      }
      // An output closes at its end of file (n is 0), the input once everything is written. EINTR
      // and EAGAIN mean try again later; another error closes the stream, as when the child no
      // longer reads its input.
      if ((n == 0 && i < 2) || (n < 0 && errno != EINTR && errno != EAGAIN) ||
          (i == 2 && input.empty())) {
        fds[i].Close();
      }
    }
  }
  return true;
}

}  // namespace

std::expected<Spawned, std::string> Spawn(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const RunOptions& options,
                                          std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = environment(options);
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);
  Owned out_read, out_write, err_read, err_write, in_read, in_write;
  if (!makePipe(out_read, out_write) || !makePipe(err_read, err_write) ||
      !makePipe(in_read, in_write)) {
    return std::unexpected(std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input) {
    // The copy made by dup2 lacks the close-on-exec flag, so the child keeps its standard stream
    // while the original pipe ends go.
    posix_spawn_file_actions_adddup2(&actions, in_read.fd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_write.fd, STDERR_FILENO);
  // The program starts with the three standard streams alone, as from a
  // shell: a descriptor that the test runner left open (ctest's own) would
  // count against the open-file limit that some tests set.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (!options.cwd.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  }
  // A group of its own, so that the deadline takes what it started too.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // No group is set, so the default of 0 applies: the child leads a new group whose id is its own
  // pid. The kill below relies on this.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int error =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error number directly, so errno is not consulted here.
  if (error != 0) {
    return std::unexpected(std::strerror(error));
  }
  // The child has its own copies now. If this process kept a write end open, its reads would never
  // come to an end of file.
  out_write.Close();
  err_write.Close();
  in_read.Close();
  Spawned spawned;
  Owned fds[3];
  // Swapping moves the ownership and leaves -1 behind, so each descriptor is closed once.
  std::swap(fds[0].fd, out_read.fd);
  std::swap(fds[1].fd, err_read.fd);
  std::swap(fds[2].fd, in_write.fd);
  // The input has no sink; pump uses this array for the first two streams.
  std::string* sinks[3] = {&spawned.out, &spawned.err, nullptr};
  // The string made by value_or lives until the whole statement ends, so the view of it stays
  // valid throughout pump. Output gathered before a timeout is kept.
  spawned.timed_out = !pump(fds, options.input.value_or(""), sinks, deadline);
  if (spawned.timed_out) {
    ::kill(-pid, SIGKILL);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program killed by SIGKILL (9), as after a timeout, gives 128 + 9 = 137.
  spawned.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return spawned;
}

}  // namespace tarvex::testing
