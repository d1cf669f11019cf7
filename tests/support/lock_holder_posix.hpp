#pragma once

// A process of its own that holds the lock of an open file on a whole file
// (as the rename lock takes it) until released: what another tarvex run
// holding the rename lock looks like.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "filesystem/file_lock.hpp"

namespace tarvex::testing {

class LockHeldElsewhere {
 public:
  // Returns once the lock is held, or the holder has failed (Held() false).
  explicit LockHeldElsewhere(const std::string& path) {
    int held[2];
    if (::pipe(held) != 0 || ::pipe(release_) != 0) {
      return;
    }
    holder_ = ::fork();
    if (holder_ == 0) {
      ::close(held[0]);
      ::close(release_[1]);
      const int fd = ::open(path.c_str(), O_RDWR);
      if (fd < 0 || filesystem::file_lock::TryLock(fd) != 0 || ::write(held[1], "h", 1) != 1) {
        std::_Exit(2);
      }
      char c = 0;
      (void)!::read(release_[0], &c, 1);
      std::_Exit(0);
    }
    ::close(held[1]);
    ::close(release_[0]);
    char c = 0;
    held_ = holder_ > 0 && ::read(held[0], &c, 1) == 1;
    ::close(held[0]);
  }
  LockHeldElsewhere(const LockHeldElsewhere&) = delete;
  LockHeldElsewhere& operator=(const LockHeldElsewhere&) = delete;
  ~LockHeldElsewhere() { (void)Release(); }

  [[nodiscard]] bool Held() const { return held_; }

  // Lets go of the lock and reaps the holder: true when it ended well.
  bool Release() {
    if (holder_ <= 0) {
      return false;
    }
    (void)!::write(release_[1], "r", 1);
    ::close(release_[1]);
    int status = 0;
    const bool reaped = ::waitpid(holder_, &status, 0) == holder_;
    holder_ = -1;
    return reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  int release_[2] = {-1, -1};
  pid_t holder_ = -1;
  bool held_ = false;
};

}  // namespace tarvex::testing
