#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "filesystem/primitives.hpp"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace tarvex::filesystem::primitives {

int RenameNoReplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int OpenUnnamed(const char* dir, mode_t mode) {
  for (;;) {
    const int fd = ::open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) {
      return fd;
    }
  }
}

int LinkUnnamed(int fd, const char* to) {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  const int rc = ::linkat(AT_FDCWD, proc, AT_FDCWD, to, AT_SYMLINK_FOLLOW);
  if (rc != 0 && errno == ENOENT) {
    // Without /proc: the descriptor itself (needs CAP_DAC_READ_SEARCH).
    return ::linkat(fd, "", AT_FDCWD, to, AT_EMPTY_PATH);
  }
  return rc;
}

ssize_t CopyRange(int in, off_t* inOffset, int out, off_t* outOffset, std::size_t length) {
  return ::copy_file_range(in, inOffset, out, outOffset, length, 0);
}

int FlushData(int fd) { return ::fdatasync(fd); }

}  // namespace tarvex::filesystem::primitives
