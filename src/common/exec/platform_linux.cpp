// Linux builds (unless -DTARVEX_PORTABLE_POSIX=ON): the keeper is a child
// subreaper and finds the orphans it adopted in its children list, so it
// kills everything the program left, also in sessions of its own; the system
// signals it when the caller ends. Other POSIX
// systems, and the portable build, use platform_posix.cpp instead.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/exec/platform.hpp"

namespace tarvex::exec::platform {

bool MakePipe(int (&ends)[2]) { return ::pipe2(ends, O_CLOEXEC) == 0; }

pid_t ForkKeeper() noexcept { return ::_Fork(); }

const char* SignalDescription(int signal) { return ::sigdescr_np(signal); }

bool BecomeReaper() noexcept { return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0; }

void PrepareStart() {}

bool SignalWhenCallerEnds(int signal) noexcept {
  return ::prctl(PR_SET_PDEATHSIG, signal, 0, 0, 0) == 0;
}

// A plain fork. clone(CLONE_VM|CLONE_VFORK) on a stack of its own, as
// posix_spawn does, would spare the copy of the page tables, but qemu-user,
// which runs the arm64 tests, emulates it by a fork that, repeated run after
// run in a keeper, now and then deadlocks inside the emulator. The group is
// made on both sides of the fork, so that it exists before either goes on.
pid_t StartProgram(const keeper::Launch& launch) noexcept {
  const pid_t program = ::_Fork();
  if (program == 0) {
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(launch.program, launch.argv, launch.envp);
    launch.shared->start_error.store(errno);
    ::_exit(127);
  }
  if (program > 0) {
    ::setpgid(program, program);
  }
  return program;
}

void CloseRange(int first, int end, int bound) noexcept {
  if (first >= end && end != kToTheEnd) {
    return;
  }
  const unsigned last = end == kToTheEnd ? ~0U : static_cast<unsigned>(end - 1);
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), last, 0) == 0) {
    return;
  }
  // Kernels before 5.9.
  for (int fd = first; fd < (end == kToTheEnd || end > bound ? bound : end); ++fd) {
    ::close(fd);
  }
}

namespace {

// Appends the decimal digits of number to text at at; gives the new end.
std::size_t appendNumber(char* text, std::size_t at, long number) noexcept {
  char digits[24];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  while (count > 0) {
    text[at++] = digits[--count];
  }
  return at;
}

std::size_t appendText(char* text, std::size_t at, const char* tail) noexcept {
  for (; *tail != '\0'; ++tail) {
    text[at++] = *tail;
  }
  text[at] = '\0';
  return at;
}

// Calls visit with every number in the text of fd ("12 345 6789 ").
template <typename Visit>
void forEachNumber(int fd, Visit visit) noexcept {
  char buffer[512];
  long number = -1;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] >= '0' && buffer[i] <= '9') {
        number = (number < 0 ? 0 : number * 10) + (buffer[i] - '0');
      } else if (number >= 0) {
        visit(number);
        number = -1;
      }
    }
  }
  if (number >= 0) {
    visit(number);
  }
}

// The parent process id in /proc/<pid>/stat, -1 when unreadable.
pid_t parentOf(const char* pid_text) noexcept {
  char path[64];
  std::size_t at = appendText(path, 0, "/proc/");
  for (const char* c = pid_text; *c != '\0' && at < sizeof path - 8; ++c) {
    path[at++] = *c;
  }
  appendText(path, at, "/stat");
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  char stat[512];
  ssize_t n = ::read(fd, stat, sizeof stat - 1);
  ::close(fd);
  // "pid (name) S ppid ...": the name may hold anything, ")" included.
  const char* close_paren = nullptr;
  for (ssize_t i = 0; i < n; ++i) {
    if (stat[i] == ')') {
      close_paren = stat + i;
    }
  }
  if (close_paren == nullptr || close_paren + 4 >= stat + n) {
    return -1;
  }
  pid_t ppid = 0;
  for (const char* c = close_paren + 4; c < stat + n && *c >= '0' && *c <= '9'; ++c) {
    ppid = ppid * 10 + (*c - '0');
  }
  return ppid;
}

struct LinuxDirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

// Where the kernel keeps no children lists (built without
// CONFIG_PROC_CHILDREN): every process in /proc whose parent is the keeper.
// False when /proc does not show the keeper itself.
bool killChildrenByScan(pid_t self) noexcept {
  char self_text[24];
  self_text[appendNumber(self_text, 0, self)] = '\0';
  if (parentOf(self_text) < 0) {
    return false;
  }
  int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    return false;
  }
  alignas(8) char buffer[8192];
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    for (long offset = 0; offset < n;) {
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
      offset += entry->d_reclen;
      const char* name = entry->d_name;
      if (*name >= '1' && *name <= '9' && parentOf(name) == self) {
        pid_t pid = 0;
        for (const char* c = name; *c >= '0' && *c <= '9'; ++c) {
          pid = pid * 10 + (*c - '0');
        }
        ::kill(pid, SIGKILL);
      }
    }
  }
  ::close(dir);
  return true;
}

}  // namespace

// The keeper has one thread, so its children are those of the task with its
// own process id.
bool KillChildren(bool scan_proc) noexcept {
  const pid_t self = ::getpid();
  char path[64];
  std::size_t at = appendText(path, 0, "/proc/self/task/");
  at = appendNumber(path, at, self);
  appendText(path, at, "/children");
  int fd = scan_proc ? -1 : ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return killChildrenByScan(self);
  }
  forEachNumber(fd, [](long pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); });
  ::close(fd);
  return true;
}

}  // namespace tarvex::exec::platform
