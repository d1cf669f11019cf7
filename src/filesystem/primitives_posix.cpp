#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "filesystem/primitives.hpp"

// The portable forms: the file layer publishes a copy from a named temporary
// by link() and unlink(), or by the check and rename under the machine-wide
// lock, and copies by reading and writing, keeping holes where SEEK_DATA and
// SEEK_HOLE are offered.

namespace tarvex::filesystem {

namespace {

class PortablePrimitives final : public Primitives {
 public:
  // A macOS build would use renamex_np(from, to, RENAME_EXCL) here, which
  // refuses a taken name in one step.
  int RenameNoReplace(const char*, const char*) const override {
    errno = ENOSYS;
    return -1;
  }

  // linkat without flags links a symbolic link itself, as rename moves it.
  int Link(const char* from, const char* to) const override {
    return ::linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
  }

  // No unnamed files: a named temporary serves instead.
  int OpenUnnamed(const char*, mode_t) const override {
    errno = ENOSYS;
    return -1;
  }

  int LinkUnnamed(int, const char*) const override {
    errno = ENOSYS;
    return -1;
  }

  // A macOS build would use fcopyfile(in, out, nullptr, COPYFILE_DATA) or
  // clonefile on the whole file here, FreeBSD 13 its copy_file_range.
  ssize_t CopyRange(int, off_t*, int, off_t*, std::size_t) const override {
    errno = ENOSYS;
    return -1;
  }

  int Truncate(int fd, off_t size) const override { return ::ftruncate(fd, size); }

  // fsync, which every POSIX system has (fdatasync is optional there). A
  // macOS build would use fcntl(fd, F_FULLFSYNC) here, as its fsync leaves
  // the data in the drive's cache.
  int FlushData(int fd) const override { return ::fsync(fd); }
};

}  // namespace

std::shared_ptr<const Primitives> SystemPrimitives() {
  static const auto primitives = std::make_shared<const PortablePrimitives>();
  return primitives;
}

}  // namespace tarvex::filesystem
