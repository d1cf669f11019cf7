#pragma once

// The keeper: a process of ours between the calling process and the program,
// one per run (keeper_posix.cpp). The calling process forks it; the keeper
// starts the program in a process group of its own, tells the caller how the
// program ended, and when the caller closes or shuts down its end of the
// channel (the run is over, the deadline has passed, or the caller died) it
// kills what is left of the program's tree, reaps it and exits.
//
// Where the system lets a process adopt the orphans of its descendants
// (Linux: a child subreaper, platform_linux.cpp) the keeper kills everything
// the program left, also children in sessions of their own and daemons.
// Elsewhere (platform_posix.cpp) it kills the program's process group: a
// descendant that has left that group escapes.
//
// CONTRACT. Everything from RunKeeper down runs after fork() in a child of a
// multithreaded process, where another thread may have held any lock at the
// moment of the fork. So that code:
//   - allocates nothing (no new, no std::string or std::vector, no malloc),
//   - takes no lock and calls nothing that might (no stdio, no iostreams, no
//     getenv, no logging),
//   - calls only async-signal-safe system functions (open, close, dup2,
//     fcntl, pipe, read, write, poll, kill, waitpid, waitid, sigaction,
//     sigprocmask, setpgid, chdir, execve, _exit, clock_gettime) and the
//     fork-safe primitives of platform.hpp,
//   - uses only what the caller prepared before the fork (Launch) and fixed
//     descriptor numbers,
//   - never returns: it ends in execve or _exit.

#include <sys/types.h>

namespace tarvex::exec::keeper {

// Descriptors in the keeper, moved there from wherever the fork left them.
inline constexpr int kChannel = 3;   // to the caller: reports out, end of run in
inline constexpr int kChildOut = 4;  // the program's standard output
inline constexpr int kChildErr = 5;  // the program's standard error
inline constexpr int kChildIn = 6;   // the program's standard input
inline constexpr int kFirstFree = 7;

// What the keeper sends on the channel, once: how the program ended (code
// CLD_EXITED, CLD_KILLED or CLD_DUMPED, with the exit status or the signal),
// or that it could not be started (kStartFailed, with the errno).
struct Report {
  int code = 0;
  int value = 0;
};
inline constexpr int kStartFailed = 0;

// Everything the keeper needs, prepared by the caller before the fork.
struct Launch {
  const char* program;  // absolute path
  char* const* argv;    // null-terminated
  char* const* envp;    // null-terminated
  const char* dir;      // the working directory; null for the caller's
  int channel;          // the keeper's end of the channel
  int in;               // the program's standard input; -1 for the null device
  int out;
  int err;
  // Where a loop that closes descriptors one by one stops: the caller's
  // open-file limit, at most 65536 (tarvex never holds that many).
  int fd_bound;
};

[[noreturn]] void RunKeeper(const Launch& launch) noexcept;

}  // namespace tarvex::exec::keeper
