#pragma once

// The keeper: a process of ours between the calling process and the program,
// one per run (keeper_posix.cpp). The calling process forks it when the run
// starts. The keeper forks a starter, which starts the program in the
// starter's process group, waits for it and tells the caller how it ended. So
// the program's parent is the starter, not the keeper: a program that stops
// or kills its parent stops or kills only the starter, and the keeper, which
// alone ends the run, is still there. When the caller shuts down its end of
// the channel (the run is over, the deadline has passed, or the caller died)
// the keeper kills the starter's group and what is left of the program's
// tree, reaps it and exits; a process it cannot end within kGiveUpMs is left
// and the keeper exits all the same.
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
//     fcntl, pipe, read, write, poll, kill, waitpid, waitid, sigaction,
//     sigprocmask, setpgid, execve, _exit, clock_gettime) and the fork-safe
//     primitives of platform.hpp,
//   - uses only what the caller prepared before the fork (Launch),
//   - never returns: it ends in execve or _exit.

#include <sys/types.h>

namespace tarvex::exec::keeper {

// Everything the keeper needs, prepared by the caller before the fork. The
// descriptors are wherever the caller's system put them.
struct Launch {
  const char* program;  // absolute path
  char* const* argv;    // null-terminated
  char* const* envp;    // null-terminated: the caller's own environment
  int channel;          // the keeper's end of the channel
  int out;              // the program's standard output
  int err;              // and standard error; -1 for the null device
  // Where a loop that closes descriptors one by one stops: the caller's
  // open-file limit, at most 65536 (tarvex never holds that many).
  int fd_bound;
  // Linux: find the keeper's children by reading every process's parent in
  // /proc, as where the kernel keeps no children lists (for the tests).
  bool scan_proc;
};

[[noreturn]] void RunKeeper(const Launch& launch) noexcept;

// How long the keeper goes on killing and reaping at the end of a run before
// it gives up (a process it may not signal, a process stuck in the kernel).
inline constexpr int kGiveUpMs = 1000;

// What comes on the channel: first (from the keeper) the starter's process
// id, which is the program's group; then (from the starter) how the program
// ended (code CLD_EXITED, CLD_KILLED or CLD_DUMPED, with the exit status or
// the signal), or that it could not be started (kStartFailed, with the
// errno); or instead (from the keeper) that the starter was killed
// (kStarterKilled, with the signal).
struct Report {
  int code = 0;
  int value = 0;
};
inline constexpr int kStartFailed = 0;
inline constexpr int kStarted = -1;
inline constexpr int kStarterKilled = -2;

}  // namespace tarvex::exec::keeper
