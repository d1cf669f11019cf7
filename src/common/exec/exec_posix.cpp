// Run on POSIX systems, in the calling process: map the page the keeper
// writes to, make the pipes, fork the run's keeper (keeper.hpp),
// which starts the program, pump the streams, tell the keeper to end the run
// and wait for it. What differs between Linux and other POSIX systems is in
// platform.hpp.

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>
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

// "fork/exec <program>: <reason>", "fork/exec <program>: open /dev/null:
// <reason>" when it was the null device that could not be opened. A lack of
// descriptors wraps ErrNoDescriptors and a lack of processes ErrNoProcesses,
// so that the caller can wait for one and try again.
Error startError(const std::string& program, int error, bool null_device = false) {
  const std::string context = "fork/exec " + program + (null_device ? ": open /dev/null" : "");
  if (error == EMFILE || error == ENFILE) {
    return Error::Wrap(context, ErrNoDescriptors);
  }
  if (error == EAGAIN) {
    return Error::New(context + ": " + SystemMessage(error), ErrNoProcesses);
  }
  return Error::New(context + ": " + SystemMessage(error));
}

int pollTimeout(const Deadline& deadline) {
  if (!deadline) {
    return -1;
  }
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

bool pastDeadline(const Deadline& deadline) { return deadline && Clock::now() >= *deadline; }

// The page the keeper notes the run's end in (keeper::Shared), mapped shared
// so that every fork writes to the one this process reads;
// unmapped when the run is over. It takes no descriptor.
class SharedPage {
 public:
  SharedPage() {
    void* page = ::mmap(nullptr, sizeof(keeper::Shared), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) {
      shared_ = new (page) keeper::Shared();
    }
  }
  ~SharedPage() {
    if (shared_ != nullptr) {
      shared_->~Shared();
      ::munmap(shared_, sizeof(keeper::Shared));
    }
  }
  SharedPage(const SharedPage&) = delete;
  SharedPage& operator=(const SharedPage&) = delete;

  [[nodiscard]] keeper::Shared* Get() const { return shared_; }

 private:
  keeper::Shared* shared_ = nullptr;
};

// The descriptors of one run in this process: both ends of each pipe until
// the keeper is forked (kDescriptorsPerRun; two fewer without the pipe for
// standard error), then only the ends this process reads.
struct Pipes {
  Fd out_read, out_write;
  Fd err_read, err_write;
};

bool makePipe(Fd& read, Fd& write) {
  int ends[2];
  if (!platform::MakePipe(ends)) {
    return false;
  }
  read.Reset(ends[0]);
  write.Reset(ends[1]);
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
    if (makePipe(pipes.out_read, pipes.out_write) &&
        (!err_kept || makePipe(pipes.err_read, pipes.err_write))) {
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
// environment; keeps only the ends this process reads. Gives the keeper's
// process id.
Result<pid_t> startKeeper(Pipes& pipes, const Request& request, keeper::Shared& shared,
                          bool scan_proc) {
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
      .shared = &shared,
      .caller = ::getpid(),
      .out = pipes.out_write.Get(),
      .err = pipes.err_write.Get(),
      .deadline_ms = request.timeout ? keeper::MonotonicMs() + request.timeout->count() : -1,
      .fd_bound = descriptorBound(),
      .scan_proc = scan_proc,
  };
  // The keeper starts with every signal blocked, so that none of this
  // process's handlers runs in it and the SIGTERM that ends the run waits for
  // the keeper's own handler.
  platform::PrepareStart();
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t keeper = platform::ForkKeeper();
  if (keeper == 0) {
    keeper::RunKeeper(launch);
  }
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pipes.out_write.Close();
  pipes.err_write.Close();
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

// How often the keeper is continued while it still holds the program's
// streams (see pump).
constexpr int kNudgeMs = 10;

// Step 3: reads both output streams, all at once, until both are closed.
// False when the deadline came first. The keeper holds copies of the
// streams until it has started the program; a program that stops its parent
// at once may stop it before it lets them go, and then no end of the output
// would come: until the keeper notes that it has, it is continued every
// kNudgeMs that passes without output.
bool pump(Pipes& pipes, const Request& request, const Deadline& deadline, pid_t keeper,
          const keeper::Shared& shared, Outcome& outcome) {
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
    const bool held = !shared.started.load();
    int timeout = pollTimeout(deadline);
    if (held && (timeout < 0 || timeout > kNudgeMs)) {
      timeout = kNudgeMs;
    }
    const int ready = ::poll(entries, 2, timeout);
    if (ready < 0 && errno != EINTR) {
      return true;
    }
    if (ready == 0 && held) {
      ::kill(keeper, SIGCONT);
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

// How the keeper ended: its wait status, and whether this process killed it.
struct KeeperEnd {
  int status = 0;
  bool killed_here = false;
};

// Step 4: tells the keeper to end the run (it waits for the program until the
// deadline, then kills what is left of the program's tree, reaps it and
// exits) and waits for it. The keeper is the program's parent, which the
// program may have stopped: every look at it continues it. A keeper that has
// not gone within the margin past the deadline, or past the program's end
// where that came first (a keeper stopped again and again, or stuck), is
// killed, and the program's group before it, while the group's leader is
// still its child. Nothing but its end can wake this process without a
// descriptor, so its end is looked for in ever longer pauses: the first
// within a tenth of a millisecond, none more than 20 ms apart.
KeeperEnd endKeeper(pid_t keeper, keeper::Shared& shared, const Deadline& deadline,
                    std::chrono::milliseconds margin) {
  shared.end_run.store(true);
  ::kill(keeper, SIGTERM);
  Deadline until;
  if (deadline) {
    until = std::max(Clock::now(), *deadline) + margin;
  }
  KeeperEnd end;
  std::chrono::microseconds pause{100};
  for (;;) {
    ::kill(keeper, SIGCONT);
    const pid_t reaped = ::waitpid(keeper, &end.status, WNOHANG);
    if (reaped == keeper || (reaped < 0 && errno != EINTR)) {
      return end;
    }
    if (shared.ended.load()) {
      until = std::min(until.value_or(Clock::time_point::max()), Clock::now() + margin);
    }
    if (pastDeadline(until)) {
      break;
    }
    const auto left =
        until ? std::chrono::ceil<std::chrono::microseconds>(*until - Clock::now()) : pause;
    const auto nap = std::min(pause, left);
    const timespec span{static_cast<time_t>(nap.count() / 1'000'000),
                        static_cast<long>(nap.count() % 1'000'000) * 1000};
    ::nanosleep(&span, nullptr);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
  if (const pid_t group = shared.group.load(); group > 0) {
    ::kill(-group, SIGKILL);
  }
  end.killed_here = ::kill(keeper, SIGKILL) == 0;
  while (::waitpid(keeper, &end.status, 0) < 0 && errno == EINTR) {
  }
  return end;
}

// The error of a run whose keeper was killed before the program's end was
// known.
Error keeperLost(const std::string& program, int signal) {
  const char* description = platform::SignalDescription(signal);
  return Error::New("run " + program + ": its keeper process was killed (signal: " +
                    LowerFirst(description != nullptr ? description : std::to_string(signal)) +
                    ")");
}

// Step 5: how the run ended, as the shared page and the keeper's status tell
// it. A keeper killed by someone else could not kill the program's group:
// that is done here.
Result<Outcome> conclude(const Request& request, const keeper::Shared& shared, const KeeperEnd& end,
                         bool timed_out, Outcome outcome) {
  if (WIFSIGNALED(end.status) && !end.killed_here) {
    if (const pid_t group = shared.group.load(); group > 0) {
      ::kill(-group, SIGKILL);
    }
    return std::unexpected(keeperLost(request.program, WTERMSIG(end.status)));
  }
  if (const int error = shared.start_error.load(); error != 0) {
    return std::unexpected(startError(request.program, error, shared.null_device.load()));
  }
  const bool ended = shared.ended.load();
  if (timed_out || (!ended && (shared.timed_out.load() || end.killed_here))) {
    outcome.timed_out = true;
    outcome.signal = SIGKILL;
    outcome.exit_code = 128 + SIGKILL;
  } else if (ended && shared.code.load() == CLD_EXITED) {
    outcome.exit_code = shared.value.load();
  } else if (ended) {
    outcome.signal = shared.value.load();
    outcome.exit_code = 128 + outcome.signal;
  } else {
    // The keeper exited without the program's end: it cannot, but for a
    // caller that has gone.
    return std::unexpected(keeperLost(request.program, SIGKILL));
  }
  return outcome;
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

Result<Outcome> Run(const Request& request, const RunOptions& options) {
  if (request.program.empty() || request.program[0] != '/') {
    return Fail("fork/exec " + request.program + ": program path is not absolute");
  }
  Deadline deadline;
  if (request.timeout) {
    deadline = Clock::now() + *request.timeout;
  }
  SharedPage page;
  if (page.Get() == nullptr) {
    return std::unexpected(startError(request.program, errno));
  }
  auto pipes = openPipes(request);
  if (!pipes) {
    return std::unexpected(pipes.error());
  }
  auto keeper = startKeeper(*pipes, request, *page.Get(), options.scan_proc);
  if (!keeper) {
    return std::unexpected(keeper.error());
  }
  Outcome outcome;
  const bool timed_out = !pump(*pipes, request, deadline, *keeper, *page.Get(), outcome);
  pipes->out_read.Close();
  pipes->err_read.Close();
  const KeeperEnd end = endKeeper(*keeper, *page.Get(), deadline, options.margin);
  return conclude(request, *page.Get(), end, timed_out, std::move(outcome));
}

}  // namespace detail

Result<Outcome> Run(const Request& request) { return detail::Run(request, {}); }

}  // namespace tarvex::exec
