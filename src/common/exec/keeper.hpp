#pragma once

// The keeper: a process of ours between the calling process and the program,
// one per run (keeper_posix.cpp). The calling process forks it when the run
// starts. The keeper starts the program in a process group of the program's
// own, so that the group holds the program and its children only: what the
// program sends its group (kill 0, as a wrapper script's clean-up does) never
// reaches the keeper or the caller. The keeper is the program's parent. A
// signal only wakes it, and it drops every one but SIGKILL and SIGSTOP, which
// no process can catch; the caller sends SIGCONT with every look at it, so
// that a program that stops its parent and exits still has its end noted.
// One that kills its parent loses its run: the caller then reports the
// keeper killed.
//
// The run's only descriptors are the program's output pipes. Everything else
// goes through a page of memory that the caller maps shared before the fork
// (Shared) and through signals: when the caller has read the output to its
// end or the deadline has passed, it notes that the run is to end and sends
// SIGTERM to wake the keeper (whoever else sent one, the note counts, and a
// signal of the program's that is still pending takes the place of the
// caller's, which the system then drops); the keeper then waits
// for the program's end until the deadline, kills the program's group and
// what is left of its tree, reaps it and exits. It does the same at once when
// the caller has gone: on Linux the system tells it with a signal when its
// parent ends, elsewhere it looks every so often. A process it cannot end
// within kGiveUpMs is left, and the keeper exits all the same.
//
// Where the system lets a process adopt the orphans of its descendants
// (Linux: a child subreaper, platform_linux.cpp) the keeper kills everything
// the program left, also children in sessions of their own and daemons.
// Elsewhere (platform_posix.cpp) it kills the group: a descendant that has
// left it escapes.
//
// CONTRACT. Everything from RunKeeper down runs after fork() in a child of a
// multithreaded process, where another thread may have held any lock at the
// moment of the fork. So that code:
//   - allocates nothing (no new, no std::string or std::vector, no malloc),
//   - takes no lock and calls nothing that might (no stdio, no iostreams, no
//     getenv, no logging),
//   - calls only async-signal-safe system functions (open, close, dup2,
//     fcntl, kill, waitpid, waitid, sigaction, sigprocmask, pselect, poll,
//     setpgid, getppid, execve, _exit, clock_gettime) and the fork-safe
//     primitives of platform.hpp,
//   - uses only what the caller prepared before the fork (Launch, and
//     platform::PrepareStart),
//   - never returns: it ends in execve or _exit.

#include <sys/types.h>

#include <atomic>

namespace tarvex::exec::keeper {

// What the keeper, and the program's process until its execve, tell the
// caller, in memory mapped shared before the fork; and what the caller tells
// the keeper. Each field has one writer; the caller reads them once the
// keeper is reaped (or killed).
struct Shared {
  // From the caller, before it sends SIGTERM: end the run.
  std::atomic<bool> end_run{false};
  // The program's process id, which is its group's: from the keeper.
  std::atomic<pid_t> group{0};
  // From the keeper: it has started the program and closed its own copies
  // of the program's streams.
  std::atomic<bool> started{false};
  // The errno of a start that failed, from whichever process it failed in;
  // null_device set when it was the opening of the null device that failed.
  std::atomic<int> start_error{0};
  std::atomic<bool> null_device{false};
  // How the program ended, from the keeper: CLD_EXITED with the exit status,
  // or CLD_KILLED or CLD_DUMPED with the signal; ended is set last.
  std::atomic<int> code{0};
  std::atomic<int> value{0};
  std::atomic<bool> ended{false};
  // From the keeper: whether it killed the program because the deadline had
  // passed.
  std::atomic<bool> timed_out{false};
};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "shared between processes, the atomics must not hide a lock");

// Everything the keeper needs, prepared by the caller before the fork. The
// descriptors are wherever the caller's system put them.
struct Launch {
  const char* program;  // absolute path
  char* const* argv;    // null-terminated
  char* const* envp;    // null-terminated: the caller's own environment
  Shared* shared;
  pid_t caller;  // the calling process: when it has gone the run ends
  int out;       // the program's standard output
  int err;       // and standard error; -1 for the null device
  // The run's deadline on CLOCK_MONOTONIC in milliseconds, -1 for none.
  long long deadline_ms;
  // Where a loop that closes descriptors one by one stops: the caller's
  // open-file limit, at most 65536 (tarvex never holds that many).
  int fd_bound;
  // Linux: find the keeper's children by reading every process's parent in
  // /proc, as where the kernel keeps no children lists (for the tests).
  bool scan_proc;
};

[[noreturn]] void RunKeeper(const Launch& launch) noexcept;

// CLOCK_MONOTONIC in milliseconds, the clock of Launch::deadline_ms.
long long MonotonicMs() noexcept;

// How long the keeper goes on killing and reaping at the end of a run before
// it gives up (a process it may not signal, a process stuck in the kernel).
inline constexpr int kGiveUpMs = 1000;

}  // namespace tarvex::exec::keeper
