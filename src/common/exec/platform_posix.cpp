// Every POSIX system but Linux, and Linux builds configured with
// -DTARVEX_PORTABLE_POSIX=ON (which is how this file is tested: it has not
// been built on macOS or a BSD). Only POSIX calls: the keeper cannot adopt
// orphans, so it kills the program's process group, and a descendant that has
// left that group (setsid, setpgid) escapes the kill. Linux builds use
// platform_linux.cpp instead.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "common/exec/platform.hpp"

namespace tarvex::exec::platform {

namespace {

// pipe2 is not everywhere (macOS lacks it), so the flag is set after the
// fact. Another thread may fork in between; the only forks of this process
// are keepers, and a keeper closes every descriptor it does not own before it
// starts anything.
bool closeOnExec(int (&ends)[2]) {
  for (int fd : ends) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
      ::close(ends[0]);
      ::close(ends[1]);
      return false;
    }
  }
  return true;
}

struct SignalText {
  int signal;
  const char* text;
};

// The POSIX signals, described as glibc describes them, so that this build
// gives the texts of the Linux build.
constexpr SignalText kSignalTexts[] = {
    {SIGHUP, "Hangup"},
    {SIGINT, "Interrupt"},
    {SIGQUIT, "Quit"},
    {SIGILL, "Illegal instruction"},
    {SIGTRAP, "Trace/breakpoint trap"},
    {SIGABRT, "Aborted"},
    {SIGBUS, "Bus error"},
    {SIGFPE, "Floating point exception"},
    {SIGKILL, "Killed"},
    {SIGUSR1, "User defined signal 1"},
    {SIGSEGV, "Segmentation fault"},
    {SIGUSR2, "User defined signal 2"},
    {SIGPIPE, "Broken pipe"},
    {SIGALRM, "Alarm clock"},
    {SIGTERM, "Terminated"},
    {SIGCHLD, "Child exited"},
    {SIGCONT, "Continued"},
    {SIGSTOP, "Stopped (signal)"},
    {SIGTSTP, "Stopped"},
    {SIGTTIN, "Stopped (tty input)"},
    {SIGTTOU, "Stopped (tty output)"},
    {SIGURG, "Urgent I/O condition"},
    {SIGXCPU, "CPU time limit exceeded"},
    {SIGXFSZ, "File size limit exceeded"},
    {SIGVTALRM, "Virtual timer expired"},
    {SIGPROF, "Profiling timer expired"},
    {SIGSYS, "Bad system call"},
};

// How the keeper starts the program, made once by PrepareStart before the
// first keeper is forked and only read after (on macOS the attributes live
// on the heap).
posix_spawnattr_t startAttributes;

}  // namespace

bool MakePipe(int (&ends)[2]) { return ::pipe(ends) == 0 && closeOnExec(ends); }

const char* SignalDescription(int signal) {
  for (const SignalText& entry : kSignalTexts) {
    if (entry.signal == signal) {
      return entry.text;
    }
  }
  return nullptr;
}

// POSIX has no child subreaper. FreeBSD has one (procctl PROC_REAP_ACQUIRE,
// with PROC_REAP_KILL to kill the descendants): a FreeBSD build would use it
// here. macOS has none.
bool BecomeReaper() noexcept { return false; }

// _Fork (POSIX.1-2024, glibc 2.34, FreeBSD 13.1) is not on macOS.
pid_t ForkKeeper() noexcept { return ::fork(); }

void PrepareStart() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::posix_spawnattr_init(&startAttributes);
    // A group of its own (0: the program's process id), no signal blocked.
    ::posix_spawnattr_setflags(&startAttributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    ::posix_spawnattr_setpgroup(&startAttributes, 0);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&startAttributes, &none);
  });
}

// No parent-death signal in POSIX (FreeBSD has procctl PROC_PDEATHSIG_CTL).
bool SignalWhenCallerEnds(int /*signal*/) noexcept { return false; }

// posix_spawn is no async-signal-safe function, but it is what the systems
// make to start a program from any state: macOS does it in the kernel, glibc
// and the BSDs with a vfork-like clone that takes no lock and allocates
// nothing when, as here, no file actions are given and the path is absolute.
// It also spares the copy of the keeper's page tables that a fork makes. The
// keeper ignores no signal (it catches them), so exec sets every one back to
// its default. An exec that fails is the error posix_spawn returns.
pid_t StartProgram(const keeper::Launch& launch) noexcept {
  pid_t program = -1;
  const int error =
      ::posix_spawn(&program, launch.program, nullptr, &startAttributes, launch.argv, launch.envp);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return program;
}

// One by one up to the bound (macOS: proc_pidinfo(PROC_PIDLISTFDS) lists the
// open ones; FreeBSD and glibc 2.34 have closefrom).
void CloseRange(int first, int end, int bound) noexcept {
  const int last = end == kToTheEnd || end > bound ? bound : end;
  for (int fd = first; fd < last; ++fd) {
    ::close(fd);
  }
}

// Without a subreaper the keeper's only child is the program, killed with its
// group (macOS: proc_listchildpids would list the children of a process that
// the keeper could then kill too, but only while their parents live).
bool KillChildren(bool /*scan_proc*/) noexcept { return false; }

}  // namespace tarvex::exec::platform
