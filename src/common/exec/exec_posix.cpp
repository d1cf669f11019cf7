// Run on POSIX systems, in the calling process: make the pipes, fork the
// run's keeper (keeper.hpp), which starts the program, pump the streams, wait
// for the reports and the keeper's end. What differs between Linux and other
// POSIX systems is in platform.hpp.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/descriptors.hpp"
#include "common/exec/exec.hpp"
#include "common/exec/exit_text.hpp"
#include "common/exec/keeper.hpp"
#include "common/exec/platform.hpp"
#include "common/fd.hpp"
#include "common/syserror.hpp"

extern char** environ;

namespace tarvex::exec {

namespace {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// "fork/exec <program>: <reason>"; a lack of descriptors wraps
// ErrNoDescriptors, so that the caller can wait for one and try again.
Error startError(const std::string& program, int error) {
  if (error == EMFILE || error == ENFILE) {
    return Error::Wrap("fork/exec " + program, ErrNoDescriptors);
  }
  return Error::New("fork/exec " + program + ": " + SystemMessage(error));
}

int pollTimeout(const Deadline& deadline) {
  if (!deadline) {
    return -1;
  }
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

bool pastDeadline(const Deadline& deadline) { return deadline && Clock::now() >= *deadline; }

// The descriptors of one run in this process: both ends of each pipe and of
// the channel until the keeper is forked (kDescriptorsPerRun; two fewer
// without the pipe for standard error), then only this process's ends.
struct Pipes {
  Fd out_read, out_write;
  Fd err_read, err_write;
  Fd channel, keeper_channel;
};

bool makePair(bool (*make)(int (&)[2]), Fd& first, Fd& second) {
  int ends[2];
  if (!make(ends)) {
    return false;
  }
  first.Reset(ends[0]);
  second.Reset(ends[1]);
  return true;
}

// Step 1. On failure the error is made once the ends made so far are closed
// again: short of descriptors, anything may need one.
Result<Pipes> openPipes(const Request& request) {
  // Standard error that none of is kept goes to the null device.
  const bool err_kept = !request.max_err || *request.max_err > 0;
  int error = 0;
  {
    Pipes pipes;
    if (makePair(platform::MakePipe, pipes.out_read, pipes.out_write) &&
        (!err_kept || makePair(platform::MakePipe, pipes.err_read, pipes.err_write)) &&
        makePair(platform::MakeChannel, pipes.channel, pipes.keeper_channel)) {
      return pipes;
    }
    error = errno;
  }
  return std::unexpected(startError(request.program, error));
}

// Where the keeper's loop that closes descriptors one by one may stop.
int descriptorBound() {
  constexpr rlim_t kMost = 65536;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur > kMost) {
    return static_cast<int>(kMost);
  }
  return static_cast<int>(limit.rlim_cur);
}

// Step 2: forks the keeper, which starts the program with this process's
// environment; keeps only this process's ends. Gives the keeper's process id.
Result<pid_t> startKeeper(Pipes& pipes, const Request& request, bool scan_proc) {
  std::vector<char*> argv;
  argv.reserve(request.args.size() + 2);
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const std::string& arg : request.args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  const keeper::Launch launch{
      .program = request.program.c_str(),
      .argv = argv.data(),
      .envp = environ,
      .channel = pipes.keeper_channel.Get(),
      .out = pipes.out_write.Get(),
      .err = pipes.err_write.Get(),
      .fd_bound = descriptorBound(),
      .scan_proc = scan_proc,
  };
  const pid_t keeper = platform::ForkKeeper();
  if (keeper == 0) {
    keeper::RunKeeper(launch);
  }
  const int error = errno;
  pipes.out_write.Close();
  pipes.err_write.Close();
  pipes.keeper_channel.Close();
  if (keeper < 0) {
    pipes = Pipes{};
    return std::unexpected(startError(request.program, error));
  }
  return keeper;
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

// Step 3: reads both output streams, all at once, until both are closed.
// False when the deadline came first.
bool pump(Pipes& pipes, const Request& request, const Deadline& deadline, Outcome& outcome) {
  const Sink sinks[2] = {{&outcome.out, request.max_out, &outcome.out_total},
                         {&outcome.err, request.max_err, &outcome.err_total}};
  Fd* fds[2] = {&pipes.out_read, &pipes.err_read};
  // On the stack and not cleared: while the keeper lives, every page this
  // process writes to is copied first (the keeper is a copy of it).
  char buffer[16 * 1024];
  while (fds[0]->Open() || fds[1]->Open()) {
    if (pastDeadline(deadline)) {
      return false;
    }
    pollfd entries[2] = {{fds[0]->Get(), POLLIN, 0}, {fds[1]->Get(), POLLIN, 0}};
    if (::poll(entries, 2, pollTimeout(deadline)) < 0 && errno != EINTR) {
      return true;
    }
    for (int i = 0; i < 2; ++i) {
      if (entries[i].revents == 0) {
        continue;
      }
      const ssize_t n = ::read(fds[i]->Get(), buffer, sizeof buffer);
      if (n > 0) {
        sinks[i].Append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i]->Close();
      }
    }
  }
  return true;
}

// The next report on the channel, waited for until the deadline; false when
// the deadline came first or the channel is closed (nothing is left to say).
bool readReport(const Fd& channel, const Deadline& deadline, keeper::Report& report) {
  while (!pastDeadline(deadline)) {
    pollfd entry{channel.Get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, pollTimeout(deadline));
    if (ready == 0 || (ready < 0 && errno == EINTR)) {
      continue;
    }
    const ssize_t n = ready < 0 ? -1 : ::recv(channel.Get(), &report, sizeof report, MSG_WAITALL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    return n == static_cast<ssize_t>(sizeof report);
  }
  return false;
}

// How a run ended, as the channel and the keeper's status tell it.
struct Ending {
  keeper::Report report{};
  bool heard = false;   // report holds how the program ended, or kStarterKilled
  pid_t group = -1;     // the program's group, once the keeper has said
  int lost_signal = 0;  // the signal that killed the keeper, when not this process's
};

// Reads reports until the deadline or the end of the channel: the group is
// noted, the first other report kept.
bool takeReports(const Fd& channel, const Deadline& deadline, Ending& ending) {
  keeper::Report got{};
  while (readReport(channel, deadline, got)) {
    if (got.code == keeper::kStarted) {
      ending.group = got.value;
    } else if (!ending.heard) {
      ending.report = got;
      ending.heard = true;
      return true;
    }
  }
  return false;
}

// Step 4: how the program ended, waited for until the deadline. Then the end
// of the run: shutting down this side of the channel makes the keeper kill
// what is left of the program's tree, reap it and exit. A keeper that has not
// gone within kMargin (stopped, or killed with the starter left) is killed,
// and the program's group with it.
Ending waitForEnd(Fd& channel, pid_t keeper, const Deadline& deadline,
                  std::chrono::milliseconds margin_time, Outcome& outcome) {
  Ending ending;
  if (!outcome.timed_out && !takeReports(channel, deadline, ending)) {
    outcome.timed_out = pastDeadline(deadline);
  }
  ::shutdown(channel.Get(), SHUT_WR);
  const Deadline margin = Clock::now() + margin_time;
  // Until the channel's end: a report kept on the way is read past.
  while (takeReports(channel, margin, ending)) {
  }
  const bool stuck = pastDeadline(margin);
  channel.Close();
  int status = 0;
  bool reaped = false;
  bool killed_here = false;
  if (stuck) {
    reaped = ::waitpid(keeper, &status, WNOHANG) == keeper;
    killed_here = !reaped && ::kill(keeper, SIGKILL) == 0;
  }
  while (!reaped && ::waitpid(keeper, &status, 0) == -1 && errno == EINTR) {
  }
  const bool lost = WIFSIGNALED(status) && !killed_here;
  ending.lost_signal = lost ? WTERMSIG(status) : 0;
  if ((stuck || lost) && ending.group > 0) {
    ::kill(-ending.group, SIGKILL);
  }
  return ending;
}

// The error of a run whose keeper or starter was killed before the program's
// end was known.
Error keeperLost(const std::string& program, int signal) {
  const char* description = platform::SignalDescription(signal);
  return Error::New("run " + program + ": its keeper process was killed (signal: " +
                    LowerFirst(description != nullptr ? description : std::to_string(signal)) +
                    ")");
}

}  // namespace

namespace detail {

std::string ExitFailure(const Outcome& outcome) {
  if (outcome.signal != 0) {
    const char* description = platform::SignalDescription(outcome.signal);
    return "signal: " +
           LowerFirst(description != nullptr ? description : std::to_string(outcome.signal));
  }
  if (outcome.exit_code != 0) {
    return "exit status " + std::to_string(outcome.exit_code);
  }
  return {};
}

}  // namespace detail

namespace detail {

Result<Outcome> Run(const Request& request, const RunOptions& options) {
  if (request.program.empty() || request.program[0] != '/') {
    return Fail("fork/exec " + request.program + ": program path is not absolute");
  }
  Deadline deadline;
  if (request.timeout) {
    deadline = Clock::now() + *request.timeout;
  }
  auto pipes = openPipes(request);
  if (!pipes) {
    return std::unexpected(pipes.error());
  }
  auto keeper = startKeeper(*pipes, request, options.scan_proc);
  if (!keeper) {
    return std::unexpected(keeper.error());
  }
  Outcome outcome;
  outcome.timed_out = !pump(*pipes, request, deadline, outcome);
  pipes->out_read.Close();
  pipes->err_read.Close();
  const Ending ending = waitForEnd(pipes->channel, *keeper, deadline, options.margin, outcome);
  const keeper::Report& report = ending.report;
  if (ending.heard && report.code == keeper::kStarterKilled) {
    return std::unexpected(keeperLost(request.program, report.value));
  }
  if (ending.lost_signal != 0) {
    return std::unexpected(keeperLost(request.program, ending.lost_signal));
  }
  if (outcome.timed_out) {
    outcome.signal = SIGKILL;
    outcome.exit_code = 128 + SIGKILL;
  } else if (!ending.heard) {
    return std::unexpected(keeperLost(request.program, SIGKILL));
  } else if (report.code == keeper::kStartFailed) {
    return std::unexpected(startError(request.program, report.value));
  } else if (report.code == CLD_EXITED) {
    outcome.exit_code = report.value;
  } else {
    outcome.signal = report.value;
    outcome.exit_code = 128 + report.value;
  }
  return outcome;
}

}  // namespace detail

Result<Outcome> Run(const Request& request) { return detail::Run(request, {}); }

}  // namespace tarvex::exec
