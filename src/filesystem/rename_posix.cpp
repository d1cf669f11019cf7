#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "filesystem/errors.hpp"
#include "filesystem/fs_posix.hpp"
#include "filesystem/primitives.hpp"
#include "filesystem/rename_lock_posix.hpp"

namespace tarvex::filesystem::posix {

namespace {

bool linksRefused(int err) {
  return err == EPERM || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS;
}

Result<int> renameNoReplace(const std::string& from, const std::string& to,
                            const Primitives& primitives) {
  if (primitives.RenameNoReplace(from.c_str(), to.c_str()) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return errno;
  }
  // The kernel or the file system cannot rename without replacing: a hard
  // link is refused atomically when the new name is taken.
  if (primitives.Link(from.c_str(), to.c_str()) == 0) {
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
  // Neither: the check and the rename under the lock of this user's runs,
  // so that no rename of any of them replaces a file another one just put
  // there; without the lock nothing is renamed, since the mutex of this
  // process alone would leave other runs free to. Another program can still
  // race in between.
  auto lock = RenameLock::Take();
  if (!lock) {
    return std::unexpected(lock.error());
  }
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

}  // namespace

Status RenameNoReplace(const std::string& from, const std::string& to, const Primitives& primitives,
                       const RenameNames& names) {
  const Result<int> err = renameNoReplace(from, to, primitives);
  if (!err) {
    return std::unexpected(Error::Wrap(names.notDone, err.error()));
  }
  if (*err == EEXIST) {
    return std::unexpected(ErrExist);
  }
  if (*err != 0) {
    return std::unexpected(SystemError(names.op, names.path, *err));
  }
  return {};
}

}  // namespace tarvex::filesystem::posix
