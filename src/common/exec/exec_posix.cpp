// Run on POSIX systems, in the calling process: make the pipes, hand the run
// to a keeper (keeper.hpp, keepers.hpp), which starts the program, pump the
// streams, wait for the keeper's reports. What differs between Linux and
// other POSIX systems is in platform.hpp.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/descriptors.hpp"
#include "common/exec/exec.hpp"
#include "common/exec/exit_text.hpp"
#include "common/exec/keeper.hpp"
#include "common/exec/keepers.hpp"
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
// the keeper has them, then only this process's ends.
struct Pipes {
  Fd in_read, in_write;  // only with input; else the keeper opens the null device
  Fd out_read, out_write;
  Fd err_read, err_write;
};

bool makePipe(Fd& read_end, Fd& write_end) {
  int ends[2];
  if (!platform::MakePipe(ends)) {
    return false;
  }
  read_end.Reset(ends[0]);
  write_end.Reset(ends[1]);
  return true;
}

// Step 1. On failure the error is made once the ends made so far are closed
// again: short of descriptors, anything may need one.
Result<Pipes> openPipes(const Request& request) {
  int error = 0;
  {
    Pipes pipes;
    if ((!request.input || makePipe(pipes.in_read, pipes.in_write)) &&
        makePipe(pipes.out_read, pipes.out_write) && makePipe(pipes.err_read, pipes.err_write)) {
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

// The run's texts as the keeper takes them (keeper::RunHeader), or E2BIG
// when they are more than it holds.
std::expected<std::string, int> runTexts(const Request& request, keeper::RunHeader& header) {
  std::string texts;
  auto add = [&texts](std::string_view text) {
    texts.append(text);
    texts.push_back('\0');
  };
  add(request.program);
  add(request.program);
  for (const std::string& arg : request.args) {
    add(arg);
  }
  std::size_t envc = 0;
  if (request.env.empty()) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e, ++envc) {
      add(*e);
    }
  } else {
    for (const std::string& entry : buildEnvironment(request.env)) {
      add(entry);
      ++envc;
    }
  }
  if (!request.dir.empty()) {
    add(request.dir);
  }
  const std::size_t argc = request.args.size() + 1;
  if (texts.size() > keeper::kMostBytes || argc + envc > keeper::kMostTexts) {
    return std::unexpected(E2BIG);
  }
  header.bytes = static_cast<std::uint32_t>(texts.size());
  header.argc = static_cast<std::uint32_t>(argc);
  header.envc = static_cast<std::uint32_t>(envc);
  header.has_dir = request.dir.empty() ? 0 : 1;
  header.has_input = request.input ? 1 : 0;
  return texts;
}

// Sends the run: the header with the program's descriptors, then the texts.
// The errno when the keeper cannot take it (it has gone: EPIPE).
int sendRun(const Fd& channel, const keeper::RunHeader& header, const std::string& texts,
            const Pipes& pipes) {
  int fds[3] = {pipes.out_write.Get(), pipes.err_write.Get(), pipes.in_read.Get()};
  const std::size_t count = pipes.in_read.Open() ? 3 : 2;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
  iovec part{const_cast<keeper::RunHeader*>(&header), sizeof header};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = CMSG_SPACE(count * sizeof(int));
  cmsghdr* attached = CMSG_FIRSTHDR(&message);
  attached->cmsg_level = SOL_SOCKET;
  attached->cmsg_type = SCM_RIGHTS;
  attached->cmsg_len = CMSG_LEN(count * sizeof(int));
  std::memcpy(CMSG_DATA(attached), fds, count * sizeof(int));
  ssize_t n = 0;
  do {
    n = ::sendmsg(channel.Get(), &message, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof header)) {
    return n < 0 ? errno : EPIPE;
  }
  std::string_view rest = texts;
  while (!rest.empty()) {
    n = ::send(channel.Get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return n < 0 ? errno : EPIPE;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Step 2: hands the run to a keeper, a waiting one or a new one (again a new
// one when a waiting one has gone meanwhile), and keeps only this process's
// ends of the pipes. The errno when it cannot.
std::expected<keepers::Keeper, int> startRun(Pipes& pipes, const Request& request) {
  keeper::RunHeader header;
  auto texts = runTexts(request, header);
  if (!texts) {
    return std::unexpected(texts.error());
  }
  for (int attempt = 0;; ++attempt) {
    auto keeper = keepers::Take();
    if (!keeper) {
      return std::unexpected(keeper.error());
    }
    const int error = sendRun(keeper->channel, header, *texts, pipes);
    if (error == 0) {
      pipes.in_read.Close();
      pipes.out_write.Close();
      pipes.err_write.Close();
      return std::move(*keeper);
    }
    keepers::Retire(*keeper);
    if (attempt > 0) {
      return std::unexpected(error);
    }
  }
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
// of the run: the keeper kills what is left of the program's tree (and the
// program, past the deadline), reaps it, reports if it has not, and says it
// is done; then it waits for the next run. A keeper that has gone, or that
// answers out of turn, is ended.
keeper::Report waitForEnd(keepers::Keeper& keeper, const Deadline& deadline, Outcome& outcome) {
  keeper::Report report{CLD_KILLED, SIGKILL};
  Heard heard = Heard::kDeadline;
  if (!outcome.timed_out) {
    heard = readReport(keeper.channel, deadline, report);
    outcome.timed_out = heard == Heard::kDeadline;
  }
  const char end = keeper::kEndOfRun;
  bool serving = heard != Heard::kNothing && report.code != keeper::kDone &&
                 ::send(keeper.channel.Get(), &end, 1, MSG_NOSIGNAL) == 1;
  if (serving && heard == Heard::kDeadline) {
    serving = readReport(keeper.channel, std::nullopt, report) == Heard::kReport &&
              report.code != keeper::kDone;
  }
  keeper::Report done{};
  if (serving && readReport(keeper.channel, std::nullopt, done) == Heard::kReport &&
      done.code == keeper::kDone) {
    keepers::GiveBack(std::move(keeper));
  } else {
    keepers::Retire(keeper);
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
  auto keeper = startRun(*pipes, request);
  if (!keeper) {
    // Closed before the error is made: short of descriptors, anything may
    // need one (the sanitizers' memory checks take a pipe).
    *pipes = Pipes{};
    return std::unexpected(startError(request.program, keeper.error()));
  }
  Outcome outcome;
  outcome.timed_out = !pump(*pipes, request, deadline, outcome);
  pipes->in_write.Close();
  pipes->out_read.Close();
  pipes->err_read.Close();
  keeper::Report report = waitForEnd(*keeper, deadline, outcome);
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
