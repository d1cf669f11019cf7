#include <unistd.h>

#include <cerrno>

#include "filesystem/primitives.hpp"

// The portable forms: but for the flush, none of these calls is offered, so
// the file layer publishes a copy from a named temporary by link() and
// unlink(), or by the check and rename under the machine-wide lock, and
// copies by reading and writing, keeping holes where SEEK_DATA and SEEK_HOLE
// are offered.

namespace tarvex::filesystem::primitives {

// A macOS build would use renamex_np(from, to, RENAME_EXCL) here, which
// refuses a taken name in one step.
int RenameNoReplace(const char*, const char*) {
  errno = ENOSYS;
  return -1;
}

// No unnamed files: a named temporary serves instead.
int OpenUnnamed(const char*, mode_t) {
  errno = ENOSYS;
  return -1;
}

int LinkUnnamed(int, const char*) {
  errno = ENOSYS;
  return -1;
}

// A macOS build would use fcopyfile(in, out, nullptr, COPYFILE_DATA) or
// clonefile on the whole file here, FreeBSD 13 its copy_file_range.
ssize_t CopyRange(int, off_t*, int, off_t*, std::size_t) {
  errno = ENOSYS;
  return -1;
}

// fsync, which every POSIX system has (fdatasync is optional there). A macOS
// build would use fcntl(fd, F_FULLFSYNC) here, as its fsync leaves the data
// in the drive's cache.
int FlushData(int fd) { return ::fsync(fd); }

}  // namespace tarvex::filesystem::primitives
