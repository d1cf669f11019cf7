#pragma once

// What differs between Linux and other POSIX systems in running a program.
// Linux builds compile platform_linux.cpp (child subreaper, _Fork, pipe2,
// close_range, the keeper's children in /proc); every other POSIX system, and
// Linux builds configured with -DTARVEX_PORTABLE_POSIX=ON, compile
// platform_posix.cpp, which uses only POSIX calls. Everything else of the
// runner is written once, for both.

#include <sys/types.h>

#include "common/exec/keeper.hpp"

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

// What starting the program in the keeper needs that may allocate, made once
// in the calling process before the first keeper is forked.
void PrepareStart();

// --- In the keeper, after fork: these keep the contract of keeper.hpp.

// Lets the keeper adopt every descendant of the program that loses its
// parent. False where the system cannot.
bool BecomeReaper() noexcept;

// Has the system send the keeper signal when the caller ends; the caller
// must be looked for once after (it may have gone before). False where the
// system cannot: the keeper then looks every so often.
bool SignalWhenCallerEnds(int signal) noexcept;

// Starts the program with the keeper's standard streams and environment, in
// a process group of its own (the program's process id), with no signal
// blocked and every signal at its default. Its process id, or -1 with errno
// set when it cannot be started; an exec that fails after the fork is noted
// in launch.shared (start_error) by the program's process, which then exits
// with status 127.
pid_t StartProgram(const keeper::Launch& launch) noexcept;

// Closes every descriptor in [first, end); end may be kToTheEnd. Where the
// system cannot close a range at once, descriptors from bound up are taken
// as never open.
inline constexpr int kToTheEnd = -1;
void CloseRange(int first, int end, int bound) noexcept;

// Sends SIGKILL to every child of the keeper (it has adopted the orphans of
// the program's tree). Linux: with scan_proc, or where the kernel keeps no
// children lists, the children are found by reading every process's parent
// in /proc. False when the keeper cannot see its children (no /proc, or a
// system where it adopts none): then it waits for none but the program.
bool KillChildren(bool scan_proc) noexcept;

}  // namespace tarvex::exec::platform
