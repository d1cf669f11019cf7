#pragma once

// Shared inside the POSIX file layer (fs_posix.cpp, copy_posix.cpp,
// rename_posix.cpp): the open file, the rename that never replaces, and the
// copy in the making.

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "common/fd.hpp"
#include "filesystem/file.hpp"
#include "filesystem/fs.hpp"
#include "filesystem/primitives.hpp"

namespace tarvex::filesystem::posix {

class PosixFile final : public File {
 public:
  // queue: the descriptor came from that queue's ring (held there), which
  // then closes it with its batch's other files. The queue outlives the
  // file.
  PosixFile(Fd fd, std::string path, Queue* queue = nullptr)
      : fd_(std::move(fd)), path_(std::move(path)), queue_(queue) {}
  ~PosixFile() override;
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  Result<std::size_t> ReadAt(std::int64_t offset, std::span<std::uint8_t> buffer) override;

  [[nodiscard]] int Descriptor() const { return fd_.Get(); }
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  Fd fd_;
  std::string path_;
  Queue* queue_ = nullptr;
};

// How a failed rename is named: a failing call as op on path (its errno the
// code), a lock that cannot be had as notDone wrapping the lock's error.
struct RenameNames {
  std::string op;
  std::string path;
  std::string notDone;
};

// Renames from to to without ever replacing a file: ErrExist when to is
// taken, else the failure named by names. By the system's no-replace rename,
// else a link and an unlink, else (a file system with neither) a check and a
// plain rename under the lock of this user's runs on this machine
// (rename_lock_posix.hpp); nothing is renamed when that lock cannot be had.
Status RenameNoReplace(const std::string& from, const std::string& to, const Primitives& primitives,
                       const RenameNames& names);

// What the copies of one Fs share: the calls they make, and what the system
// was found to refuse.
struct CopyContext {
  const Primitives& primitives;
  // The file system or a sandbox refused to link an unnamed file into
  // place: copies go by a named temporary from then on.
  std::atomic<bool>& unnamedLinksRefused;
};

// Starts a copy of source to destination, in destination's folder.
Result<std::unique_ptr<NewFile>> StartCopy(CopyContext context, const PosixFile& source,
                                           const std::string& destination);

}  // namespace tarvex::filesystem::posix
