/*
 * Makes the file layer's calls on Linux through one stateless object that callers share. An
 * unnamed file is opened in a folder, written through its descriptor and named afterwards. Results
 * and errno pass through unchanged.
 */
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "filesystem/primitives.hpp"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace tarvex::filesystem {

namespace {

class LinuxPrimitives final : public Primitives {
 public:
  int RenameNoReplace(const char* from, const char* to) const override {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  }

  // linkat without flags links a symbolic link itself, as rename moves it.
  int Link(const char* from, const char* to) const override {
    return ::linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
  }

  int OpenUnnamed(const char* dir, mode_t mode) const override {
    for (;;) {
      // Without O_EXCL, the unnamed file can still be linked to a name later.
      const int fd = ::open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
      if (fd >= 0 || errno != EINTR) {
        return fd;
      }
    }
  }

  int LinkUnnamed(int fd, const char* to) const override {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    // The /proc entry is a symbolic link, so it must be followed to reach the file itself.
    const int rc = ::linkat(AT_FDCWD, proc, AT_FDCWD, to, AT_SYMLINK_FOLLOW);
    // ENOENT also comes from a missing folder in to; errno is then the second call's.
    if (rc != 0 && errno == ENOENT) {
      // Without /proc: the descriptor itself (needs CAP_DAC_READ_SEARCH).
      return ::linkat(fd, "", AT_FDCWD, to, AT_EMPTY_PATH);
    }
    return rc;
  }

  ssize_t CopyRange(int in, off_t* inOffset, int out, off_t* outOffset,
                    std::size_t length) const override {
    // Can copy less than length in one call.
    return ::copy_file_range(in, inOffset, out, outOffset, length, 0);
  }

  int Truncate(int fd, off_t size) const override { return ::ftruncate(fd, size); }

  int FlushData(int fd) const override { return ::fdatasync(fd); }
};

}  // namespace

std::shared_ptr<const Primitives> SystemPrimitives() {
  static const auto primitives = std::make_shared<const LinuxPrimitives>();
  return primitives;
}

}  // namespace tarvex::filesystem
