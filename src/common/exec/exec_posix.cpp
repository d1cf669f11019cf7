// Run on POSIX systems, in the calling process: make the pipes, start the
// keeper (keeper.hpp), which starts the program, pump the streams, wait for
// the keeper's report. What differs between Linux and other POSIX systems is
// in platform.hpp.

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

// The descriptors of one run in this process: both ends of each pipe until
// the keeper has started, then only this process's ends. Eight at most, with
// input (kDescriptorsPerRun).
struct Pipes {
  Fd in_read, in_write;  // only with input; else the keeper opens the null device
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
  int error = 0;
  {
    Pipes pipes;
    if ((!request.input || makePair(platform::MakePipe, pipes.in_read, pipes.in_write)) &&
        makePair(platform::MakePipe, pipes.out_read, pipes.out_write) &&
        makePair(platform::MakePipe, pipes.err_read, pipes.err_write) &&
        makePair(platform::MakeChannel, pipes.channel, pipes.keeper_channel)) {
      return pipes;
    }
    error = errno;
  }
  return std::unexpected(startError(request.program, error));
}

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

// Where the keeper's loop that closes descriptors one by one may stop.
int descriptorBound() {
  constexpr rlim_t kMost = 65536;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur > kMost) {
    return static_cast<int>(kMost);
  }
  return static_cast<int>(limit.rlim_cur);
}

// Step 2: forks the keeper, which starts the program; keeps only this
// process's ends of the pipes. Gives the keeper's process id.
Result<pid_t> startKeeper(Pipes& pipes, const Request& request) {
  std::vector<std::string> argv_texts;
  argv_texts.reserve(request.args.size() + 1);
  argv_texts.push_back(request.program);
  argv_texts.insert(argv_texts.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<std::string> env_texts;
  std::vector<char*> envp;
  if (!request.env.empty()) {
    env_texts = buildEnvironment(request.env);
    envp = pointers(env_texts);
  }
  const keeper::Launch launch{
      .program = request.program.c_str(),
      .argv = argv.data(),
      .envp = envp.empty() ? environ : envp.data(),
      .dir = request.dir.empty() ? nullptr : request.dir.c_str(),
      .channel = pipes.keeper_channel.Get(),
      .in = pipes.in_read.Open() ? pipes.in_read.Get() : -1,
      .out = pipes.out_write.Get(),
      .err = pipes.err_write.Get(),
      .fd_bound = descriptorBound(),
  };
  const pid_t keeper = platform::ForkKeeper();
  if (keeper == 0) {
    keeper::RunKeeper(launch);
  }
  if (keeper < 0) {
    return std::unexpected(startError(request.program, errno));
  }
  pipes.in_read.Close();
  pipes.out_write.Close();
  pipes.err_write.Close();
  pipes.keeper_channel.Close();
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

void readInto(Fd& fd, const Sink& sink, std::span<char> buffer) {
  ssize_t n = ::read(fd.Get(), buffer.data(), buffer.size());
  if (n > 0) {
    sink.Append(buffer.data(), static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    fd.Close();
  }
}

// Writes what the pipe takes without blocking. A program that closed its
// input (EPIPE; SIGPIPE is ignored, see exec.hpp) is fed no further.
void writeFrom(Fd& fd, std::string_view& input) {
  ssize_t n = ::write(fd.Get(), input.data(), input.size());
  if (n >= 0) {
    input.remove_prefix(static_cast<std::size_t>(n));
  }
  if (input.empty() || (n < 0 && errno != EINTR && errno != EAGAIN)) {
    fd.Close();
  }
}

// Step 3: feeds the input and reads both output streams, all at once, until
// all three are closed. False when the deadline came first.
bool pump(Pipes& pipes, const Request& request, const Deadline& deadline, Outcome& outcome) {
  std::string_view input = request.input ? std::string_view(*request.input) : "";
  if (input.empty()) {
    pipes.in_write.Close();
  } else {
    ::fcntl(pipes.in_write.Get(), F_SETFL, ::fcntl(pipes.in_write.Get(), F_GETFL) | O_NONBLOCK);
  }
  const Sink out_sink{&outcome.out, request.max_out, &outcome.out_total};
  const Sink err_sink{&outcome.err, request.max_err, &outcome.err_total};
  struct Stream {
    Fd* fd;
    const Sink* sink;  // null for the input
  };
  Stream streams[3] = {
      {&pipes.out_read, &out_sink}, {&pipes.err_read, &err_sink}, {&pipes.in_write, nullptr}};
  // On the stack and not cleared: while the keeper lives, every page this
  // process writes to is copied first (the keeper is a copy of it), so the
  // pump writes no more of it than the program's output fills.
  char buffer[16 * 1024];
  for (;;) {
    pollfd entries[3];
    Stream* owners[3];
    nfds_t count = 0;
    for (Stream& stream : streams) {
      if (stream.fd->Open()) {
        short events = stream.sink != nullptr ? POLLIN : POLLOUT;
        entries[count] = pollfd{stream.fd->Get(), events, 0};
        owners[count++] = &stream;
      }
    }
    if (count == 0) {
      return true;
    }
    if (pastDeadline(deadline)) {
      return false;
    }
    if (::poll(entries, count, pollTimeout(deadline)) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return true;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (entries[i].revents == 0) {
        continue;
      } else if (owners[i]->sink != nullptr) {
        readInto(*owners[i]->fd, *owners[i]->sink, buffer);
      } else {
        writeFrom(*owners[i]->fd, input);
      }
    }
  }
}

enum class Heard { kReport, kDeadline, kNothing };

// The keeper's one report, waited for until the deadline; kNothing when the
// keeper has gone without one.
Heard readReport(const Fd& channel, const Deadline& deadline, keeper::Report& report) {
  for (;;) {
    if (pastDeadline(deadline)) {
      return Heard::kDeadline;
    }
    pollfd entry{channel.Get(), POLLIN, 0};
    int ready = ::poll(&entry, 1, pollTimeout(deadline));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready == 0) {
      continue;  // checks the deadline again
    }
    keeper::Report got{};
    ssize_t n = ready < 0 ? -1 : ::recv(channel.Get(), &got, sizeof got, MSG_WAITALL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n != static_cast<ssize_t>(sizeof got)) {
      return Heard::kNothing;
    }
    report = got;
    return Heard::kReport;
  }
}

// Step 4: how the program ended, waited for until the deadline. Then the end
// of the run: shutting down our side of the channel makes the keeper kill
// what is left of the program's tree (and the program, past the deadline),
// reap it, report if it has not, and exit.
keeper::Report waitForEnd(Fd& channel, pid_t keeper, const Deadline& deadline, Outcome& outcome) {
  keeper::Report report{CLD_KILLED, SIGKILL};
  Heard heard = Heard::kDeadline;
  if (!outcome.timed_out) {
    heard = readReport(channel, deadline, report);
    outcome.timed_out = heard == Heard::kDeadline;
  }
  ::shutdown(channel.Get(), SHUT_WR);
  if (heard == Heard::kDeadline) {
    readReport(channel, std::nullopt, report);
  }
  channel.Close();
  int keeper_status = 0;
  while (::waitpid(keeper, &keeper_status, 0) == -1 && errno == EINTR) {
  }
  return report;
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

Result<Outcome> Run(const Request& request) {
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
  auto keeper = startKeeper(*pipes, request);
  if (!keeper) {
    return std::unexpected(keeper.error());
  }
  Outcome outcome;
  outcome.timed_out = !pump(*pipes, request, deadline, outcome);
  pipes->in_write.Close();
  pipes->out_read.Close();
  pipes->err_read.Close();
  keeper::Report report = waitForEnd(pipes->channel, *keeper, deadline, outcome);
  if (report.code == keeper::kStartFailed) {
    return std::unexpected(startError(request.program, report.value));
  }
  if (report.code == CLD_EXITED) {
    outcome.exit_code = report.value;
  } else {
    outcome.signal = report.value;
    outcome.exit_code = 128 + report.value;
  }
  return outcome;
}

}  // namespace tarvex::exec
