#pragma once

// The keeper: a process of ours between the calling process and the programs
// it runs (keeper_posix.cpp). The calling process forks one when a run finds
// none waiting, so there are never more keepers than runs at once, and hands
// it one run at a time over a channel (a stream socket): the program's path,
// arguments, environment and working directory, and its standard streams as
// descriptors. The keeper starts the program in a process group of its own,
// tells the caller how the program ended, and when the caller ends the run
// (the program's output is over, or the deadline has passed) it kills what is
// left of the program's tree, reaps it and says so; then it waits for the
// next run. When the caller closes its end, or dies, the keeper cleans up
// likewise and exits. So a run costs no fork of the (large, multithreaded)
// calling process, only the keeper's start of the program.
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
//     fcntl, pipe, read, write, recvmsg, poll, kill, waitpid, waitid,
//     sigaction, sigprocmask, setpgid, chdir, execve, _exit, clock_gettime)
//     and the fork-safe primitives of platform.hpp,
//   - keeps what a run sends in fixed storage of its own and uses fixed
//     descriptor numbers,
//   - never returns: it ends in execve or _exit.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace tarvex::exec::keeper {

// Descriptors in the keeper.
inline constexpr int kChannel = 3;    // to the caller
inline constexpr int kWakeRead = 4;   // a byte for every SIGCHLD
inline constexpr int kWakeWrite = 5;  //
inline constexpr int kChildOut = 6;   // during a run: the program's standard output
inline constexpr int kChildErr = 7;   // standard error
inline constexpr int kChildIn = 8;    // standard input
inline constexpr int kFirstFree = 9;

// What the caller gives the keeper it forks.
struct Start {
  int channel;  // the keeper's end of the channel
  // Where a loop that closes descriptors one by one stops: the caller's
  // open-file limit, at most 65536 (tarvex never holds that many).
  int fd_bound;
};

[[noreturn]] void RunKeeper(const Start& start) noexcept;

// A run, as the caller sends it: this header, with the program's output and
// error descriptors and, with input, its input descriptor attached
// (SCM_RIGHTS), then `bytes` bytes of texts, each ended by a zero byte: the
// program's path, its `argc` arguments (the first is the program's name),
// its `envc` environment entries and, when `has_dir`, the working directory.
struct RunHeader {
  std::uint32_t bytes = 0;
  std::uint32_t argc = 0;
  std::uint32_t envc = 0;
  std::uint8_t has_dir = 0;
  std::uint8_t has_input = 0;
};
// The most a run may send; a larger run is refused by the caller with E2BIG,
// as execve refuses one.
inline constexpr std::size_t kMostBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMostTexts = 32768;  // argc + envc

// The one byte by which the caller ends a run.
inline constexpr char kEndOfRun = 'E';

// What the keeper sends on the channel, twice a run: first how the program
// ended (code CLD_EXITED, CLD_KILLED or CLD_DUMPED, with the exit status or
// the signal), or that it could not be started (kStartFailed, with the
// errno); then, once the caller has ended the run and nothing of the program
// is left, kDone.
struct Report {
  int code = 0;
  int value = 0;
};
inline constexpr int kStartFailed = 0;
inline constexpr int kDone = -1;

}  // namespace tarvex::exec::keeper
