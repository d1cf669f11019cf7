#pragma once

// What differs between Linux and other POSIX systems in running a program.
// Linux builds compile platform_linux.cpp (child subreaper, _Fork, pipe2,
// close_range, the keeper's children in /proc); every other POSIX system, and
// Linux builds configured with -DTARVEX_PORTABLE_POSIX=ON, compile
// platform_posix.cpp, which uses only POSIX calls. Everything else of the
// runner is written once, for both.

#include <sys/types.h>

namespace tarvex::exec::platform {

// --- In the calling process.

// A pipe whose two ends are closed on exec. False with errno set when it
// cannot be made.
bool MakePipe(int (&ends)[2]);

// fork() for the keeper, in a process with other threads. The keeper
// allocates nothing, so the fork handlers that make malloc usable in the
// child are skipped where the system can (Linux: _Fork).
pid_t ForkKeeper() noexcept;

// How a signal is described ("Killed"); null when the signal has no text.
const char* SignalDescription(int signal);

// --- In the keeper, after fork: these keep the contract of keeper.hpp.

// Lets the keeper adopt every descendant of the program that loses its
// parent. False where the system cannot.
bool BecomeReaper() noexcept;

// fork() in the keeper and the starter, which have one thread: the fork
// handlers are skipped where the system can (Linux: _Fork), since neither
// allocates.
pid_t ForkProgram() noexcept;

// Closes every descriptor in [first, end); end may be kToTheEnd. Where the
// system cannot close a range at once, descriptors from bound up are taken
// as never open.
inline constexpr int kToTheEnd = -1;
void CloseRange(int first, int end, int bound) noexcept;

// Sends SIGKILL to every child of the keeper (it has adopted the orphans of
// the program's tree). Linux: with scan_proc, or where the kernel keeps no
// children lists, the children are found by reading every process's parent
// in /proc. False when the keeper cannot see its children (no /proc, or a
// system where it adopts none): then it waits for none but the starter.
bool KillChildren(bool scan_proc) noexcept;

}  // namespace tarvex::exec::platform
