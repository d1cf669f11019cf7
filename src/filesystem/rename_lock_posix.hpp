#pragma once

// The lock that guards a rename on a file system that can neither rename
// without replacing nor link (some FUSE and network file systems): the check
// that the new name is free and the rename happen under it, so that no
// tarvex run of this user on this machine replaces a file another one just
// put there.

#include <chrono>
#include <string>

#include "common/error.hpp"

namespace tarvex::filesystem::posix {

// Where the lock lives and how long a file waits for it.
struct RenameLockPlace {
  // The lock file is <base>/tarvex-<euid>/rename.lock: a folder of this
  // user's only (0700, never through a symbolic link), on a local file
  // system whatever file system the files are on.
  std::string base = "/tmp";
  // A lock held longer than this by another process (or another thread of
  // this one) fails the waiting file; once a wait has run out, the files
  // after it try once and fail at once with the same error, until the lock
  // is had again.
  std::chrono::milliseconds wait{5000};
};

// Sets where the lock lives, for the tests; the lock file opened so far is
// closed.
void SetRenameLockPlace(RenameLockPlace place);

// The private folder of the lock under base, and its lock file.
std::string RenameLockFolder(const std::string& base);
std::string RenameLockFile(const std::string& base);

// Holds the lock: the threads of this process apart by a mutex, other
// processes by a lock of the open lock file (filesystem/file_lock.hpp),
// which the threads share as they share the file, and which no other
// descriptor of the file, opened and closed elsewhere in the process, takes
// away. Released when destroyed.
class RenameLock {
 public:
  // Takes the lock within the wait, or says why it could not: the lock
  // folder or file is not this user's alone, the system refused the lock, or
  // another holder kept it past the wait. An error of a missing descriptor
  // Is ErrNoDescriptors.
  static Result<RenameLock> Take();

  RenameLock(RenameLock&& other) noexcept;
  RenameLock& operator=(RenameLock&&) = delete;
  RenameLock(const RenameLock&) = delete;
  RenameLock& operator=(const RenameLock&) = delete;
  ~RenameLock();

 private:
  explicit RenameLock(int fd) : fd_(fd) {}
  int fd_ = -1;  // -1 once moved from
};

}  // namespace tarvex::filesystem::posix
