/*
 * Locks by flock alone: TryLock repeats interrupted calls and leaves errno for HeldElsewhere to
 * judge.
 */
#include <sys/file.h>

#include <cerrno>

#include "filesystem/file_lock.hpp"

namespace tarvex::filesystem::file_lock {

int TryLock(int fd) {
  for (;;) {
    const int rc = ::flock(fd, LOCK_EX | LOCK_NB);
    if (rc == 0 || errno != EINTR) {
      return rc;
    }
  }
}

void Unlock(int fd) { (void)::flock(fd, LOCK_UN); }

// POSIX lets these two values differ, so both are tested.
bool HeldElsewhere(int err) { return err == EWOULDBLOCK || err == EAGAIN; }

}  // namespace tarvex::filesystem::file_lock
