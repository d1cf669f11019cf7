#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "filesystem/file_lock.hpp"

namespace tarvex::filesystem::file_lock {

namespace {

// A whole-file lock of the open file (its l_pid must be 0).
struct flock whole(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

}  // namespace

int TryLock(int fd) {
  for (;;) {
    struct flock lock = whole(F_WRLCK);
    int rc = ::fcntl(fd, F_OFD_SETLK, &lock);
    if (rc != 0 && errno == EINVAL) {
      // A kernel older than 3.15: flock locks belong to the open file too.
      rc = ::flock(fd, LOCK_EX | LOCK_NB);
    }
    if (rc == 0 || errno != EINTR) {
      return rc;
    }
  }
}

void Unlock(int fd) {
  struct flock lock = whole(F_UNLCK);
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    (void)::flock(fd, LOCK_UN);
  }
}

// flock says EWOULDBLOCK, the same value as EAGAIN here.
bool HeldElsewhere(int err) { return err == EAGAIN || err == EACCES; }

}  // namespace tarvex::filesystem::file_lock
