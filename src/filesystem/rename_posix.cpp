#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "filesystem/fs_posix.hpp"
#include "filesystem/primitives.hpp"

namespace tarvex::filesystem::posix {

Fd OpenLockFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
               0600));
  struct stat st {};
  if (!fd.Open() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid()) {
    return {};
  }
  return fd;
}

namespace {

// The lock file that every tarvex run of this user on this machine takes:
// /tmp/tarvex-UID.lock, whatever the run's environment (a cron job or a
// service has no XDG_RUNTIME_DIR, a terminal has one, and both must take the
// same lock); where another user holds that name, the user's runtime folder.
// Opened once and never closed: a process loses its fcntl locks on a file
// when it closes any descriptor of it. -1 when neither can be used.
int lockFile() {
  static const int fd = [] {
    Fd f = OpenLockFile("/tmp/tarvex-" + std::to_string(::geteuid()) + ".lock");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!f.Open() && runtime != nullptr && runtime[0] == '/') {
      f = OpenLockFile(std::string(runtime) + "/tarvex.lock");
    }
    return f.Release();
  }();
  return fd;
}

// The check of the new name and the rename happen under it. Its mutex keeps
// the threads of this process apart, its fcntl lock other processes (fcntl
// locks belong to the whole process, so they cannot tell threads apart).
// Without a lock file only the mutex is taken.
class MachineLock {
 public:
  MachineLock() : threads_(mutex()) {
    if (fd_ < 0) {
      return;
    }
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    while (::fcntl(fd_, F_SETLKW, &whole) != 0) {
      if (errno != EINTR) {
        fd_ = -1;  // no locks on this system: the mutex alone
        return;
      }
    }
  }
  ~MachineLock() {
    if (fd_ >= 0) {
      struct flock whole {};
      whole.l_type = F_UNLCK;
      whole.l_whence = SEEK_SET;
      (void)::fcntl(fd_, F_SETLK, &whole);
    }
  }
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

 private:
  static std::mutex& mutex() {
    static std::mutex mu;
    return mu;
  }
  std::lock_guard<std::mutex> threads_;
  int fd_ = lockFile();
};

bool linksRefused(int err) {
  return err == EPERM || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS;
}

}  // namespace

int RenameNoReplace(const std::string& from, const std::string& to, const Refuse& refuse) {
  if (!refuse.noreplace_rename) {
    if (primitives::RenameNoReplace(from.c_str(), to.c_str()) == 0) {
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
      return errno;
    }
  }
  // The kernel or the file system cannot rename without replacing: a hard
  // link is refused atomically when the new name is taken. linkat without
  // flags links a symbolic link itself, as rename moves it.
  if (!refuse.links) {
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
      if (::unlink(from.c_str()) != 0) {
        const int err = errno;
        ::unlink(to.c_str());
        return err;
      }
      return 0;
    }
    if (!linksRefused(errno)) {
      return errno;
    }
  }
  // Neither: the check and the rename under the machine-wide lock, so that
  // no rename of any tarvex run replaces a file another one just put there.
  // Another program can still race in between.
  MachineLock lock;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) {
    return EEXIST;
  }
  if (errno != ENOENT) {
    return errno;
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return errno;
  }
  return 0;
}

}  // namespace tarvex::filesystem::posix
