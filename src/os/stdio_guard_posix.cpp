#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "os/stdio_guard.hpp"

namespace tarvex::os {

namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Opens a descriptor that fails like a closed one: the null device opened
// for the other direction only (a write to a descriptor open for reading,
// and a read of one open for writing, fail with EBADF). Where the null device
// is missing (some chroots), the root folder serves for the output streams
// (a write to a folder fails with EBADF too).
int openStandIn(int fd) {
  const int direction = fd == STDIN_FILENO ? O_WRONLY : O_RDONLY;
  int opened = -1;
  do {
    opened = ::open("/dev/null", direction | O_NOCTTY);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0 && fd != STDIN_FILENO) {
    opened = ::open("/", O_RDONLY | O_DIRECTORY);
  }
  return opened;
}

}  // namespace

void GuardStandardStreams() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (isOpen(fd)) {
      continue;
    }
    // The lowest free descriptor is fd itself, since those below it are
    // open by now; dup2 covers the case where it is not.
    const int opened = openStandIn(fd);
    if (opened >= 0 && opened != fd) {
      (void)::dup2(opened, fd);
      (void)::close(opened);
    }
  }
}

}  // namespace tarvex::os
