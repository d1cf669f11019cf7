#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "filesystem/errors.hpp"
#include "filesystem/fs_posix.hpp"
#include "filesystem/path.hpp"
#include "filesystem/primitives.hpp"
#include "filesystem/temporaries.hpp"
#include "filesystem/temporary_names.hpp"

namespace tarvex::filesystem::posix {

namespace {

// How kernels and file systems say they have no unnamed files.
bool unnamedRefused(int err) {
  return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOSYS;
}

// How file systems and sandboxes refuse to link an unnamed file into place
// (ENOENT: no /proc, and the descriptor itself may not be linked).
bool unnamedLinkRefused(int err) {
  return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == ENOENT || err == EACCES ||
         err == EXDEV || err == EINVAL || err == EMLINK;
}

// How the system's copy says it cannot copy between these files.
bool copyRangeRefused(int err) {
  return err == EXDEV || err == ENOSYS || err == EOPNOTSUPP || err == EINVAL || err == EBADF ||
         err == ETXTBSY || err == EPERM;
}

// How file systems say they cannot set a file's size (a FUSE FAT mount).
bool truncateRefused(int err) {
  return err == EPERM || err == EINVAL || err == EOPNOTSUPP || err == ENOSYS || err == EACCES;
}

// A copy written into an unnamed file of the destination's folder (Linux
// O_TMPFILE), published by linking it under its final name; or, where the
// system has no unnamed files or refuses to link one, into a hidden
// temporary name published by the rename that never replaces. Nothing but
// the final name is ever left: an unnamed file goes with its last
// descriptor (even on SIGKILL), a temporary name is removed on every failure
// and by SIGINT and SIGTERM. Its errors name the new path, never the
// temporary one.
class PosixNewFile final : public NewFile {
 public:
  PosixNewFile(CopyContext context, const PosixFile& source, off_t size, mode_t mode,
               std::string destination)
      : context_(context),
        source_(source),
        size_(size),
        mode_(mode),
        dest_(std::move(destination)),
        dir_(path::Dir(dest_, path::kPosix)) {}
  ~PosixNewFile() override { removeTemporary(); }
  PosixNewFile(const PosixNewFile&) = delete;
  PosixNewFile& operator=(const PosixNewFile&) = delete;

  Status Create();
  Status Fill() override;
  Status Flush() override;
  Status Publish() override;

 private:
  Status createNamed();
  void removeTemporary();
  Status copyData(off_t from, off_t to);
  Status copyPlain(off_t from, off_t to);
  Status settleSize();
  Status publishNamed();
  // An error of giving the copy its name, named as the creation of the new
  // path that it stands for.
  [[nodiscard]] Error publishError(int err) const {
    return err == EEXIST ? ErrExist : SystemError("open", dest_, err);
  }

  CopyContext context_;
  const PosixFile& source_;
  const off_t size_;  // the source's size when the copy started
  const mode_t mode_;
  const std::string dest_;
  const std::string dir_;
  Fd out_;
  off_t end_ = 0;     // the end of the bytes written so far
  std::string temp_;  // empty for an unnamed file
  std::uint64_t token_ = 0;
  std::vector<std::uint8_t> buffer_;
};

Status PosixNewFile::Create() {
  if (!context_.unnamedLinksRefused.load()) {
    out_.Reset(context_.primitives.OpenUnnamed(dir_.c_str(), mode_));
    if (out_.Open()) {
      return {};
    }
    if (!unnamedRefused(errno)) {
      return std::unexpected(SystemError("open", dest_, errno));
    }
  }
  return createNamed();
}

Status PosixNewFile::createNamed() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = TemporaryPathBeside(dest_);
    int err = 0;
    int fd = -1;
    const std::uint64_t token = TrackTemporary(
        [&] {
          do {
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode_);
          } while (fd < 0 && errno == EINTR);
          err = errno;
          return fd >= 0;
        },
        temp);
    if (token != 0) {
      out_.Reset(fd);
      temp_ = std::move(temp);
      token_ = token;
      return {};
    }
    if (err != EEXIST) {
      return std::unexpected(SystemError("open", dest_, err));
    }
  }
  return std::unexpected(SystemError("open", dest_, EEXIST));
}

void PosixNewFile::removeTemporary() {
  if (!temp_.empty()) {
    const std::string temp = std::exchange(temp_, {});
    UntrackTemporary(token_, [&temp] { ::unlink(temp.c_str()); });
  }
}

// Copies the data of the source as it was when the copy started, its holes
// kept as holes; a source whose size changed meanwhile fails the copy.
Status PosixNewFile::Fill() {
  const int in = source_.Descriptor();
  end_ = 0;
  off_t pos = 0;
  while (pos < size_) {
    off_t data = ::lseek(in, pos, SEEK_DATA);
    off_t hole = size_;
    if (data < 0) {
      if (errno == ENXIO) {
        break;  // a hole up to the end, or the source became shorter
      }
      data = pos;  // the system cannot tell: all of it is data
    } else {
      hole = ::lseek(in, data, SEEK_HOLE);
      if (hole < 0 || hole > size_) {
        hole = size_;
      }
    }
    if (data >= size_) {
      break;
    }
    if (auto copied = copyData(data, hole); !copied) {
      return copied;
    }
    pos = hole;
  }
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    return std::unexpected(SystemError("stat", source_.Path(), errno));
  }
  if (st.st_size != size_) {
    return std::unexpected(ErrChangedDuringCopy);
  }
  return settleSize();
}

Status PosixNewFile::Flush() {
  while (context_.primitives.FlushData(out_.Get()) != 0) {
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      return {};  // a file system that cannot flush: nothing to wait for
    }
    if (errno != EINTR) {
      return std::unexpected(SystemError("write", dest_, errno));
    }
  }
  return {};
}

// The system's copy where it copies, plain reads and writes where it refuses.
Status PosixNewFile::copyData(off_t from, off_t to) {
  while (from < to) {
    off_t in = from;
    off_t out = from;
    const auto want = static_cast<std::size_t>(std::min<off_t>(to - from, off_t{1} << 30));
    const ssize_t n =
        context_.primitives.CopyRange(source_.Descriptor(), &in, out_.Get(), &out, want);
    if (n > 0) {
      from += n;
      end_ = std::max(end_, from);
      continue;
    }
    if (n == 0) {
      break;  // the end of the source, as this call sees it: the plain reads decide
    }
    if (errno == EINTR) {
      continue;
    }
    if (copyRangeRefused(errno)) {
      break;  // refused here: the rest by reading and writing
    }
    return std::unexpected(SystemError("write", dest_, errno));
  }
  return copyPlain(from, to);
}

Status PosixNewFile::copyPlain(off_t from, off_t to) {
  if (from < to && buffer_.empty()) {
    buffer_.resize(std::size_t{1} << 20);
  }
  while (from < to) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(to - from, off_t{1} << 20));
    const ssize_t n = ::pread(source_.Descriptor(), buffer_.data(), want, from);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(SystemError("read", source_.Path(), errno));
    }
    if (n == 0) {
      return std::unexpected(ErrChangedDuringCopy);  // it ended before its size
    }
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(n)) {
      const ssize_t w =
          ::pwrite(out_.Get(), buffer_.data() + done, static_cast<std::size_t>(n) - done,
                   from + static_cast<off_t>(done));
      if (w < 0) {
        if (errno == EINTR) {
          continue;
        }
        return std::unexpected(SystemError("write", dest_, errno));
      }
      done += static_cast<std::size_t>(w);
    }
    from += n;
    end_ = std::max(end_, from);
  }
  return {};
}

// Only a hole at the end of the source leaves the copy short of its size,
// and only then is its size set: by ftruncate, or, where the file system
// refuses that (a FUSE FAT mount), by writing its last byte as the zero it
// reads as.
Status PosixNewFile::settleSize() {
  if (end_ == size_) {
    return {};
  }
  if (context_.primitives.Truncate(out_.Get(), size_) == 0) {
    return {};
  }
  if (!truncateRefused(errno)) {
    return std::unexpected(SystemError("write", dest_, errno));
  }
  const std::uint8_t zero = 0;
  for (;;) {
    if (::pwrite(out_.Get(), &zero, 1, size_ - 1) == 1) {
      end_ = size_;
      return {};
    }
    if (errno != EINTR) {
      return std::unexpected(SystemError("write", dest_, errno));
    }
  }
}

Status PosixNewFile::Publish() {
  if (!temp_.empty()) {
    return publishNamed();
  }
  // An unnamed file gets its name by a link, refused when the name is taken.
  if (context_.primitives.LinkUnnamed(out_.Get(), dest_.c_str()) == 0) {
    return {};
  }
  if (!unnamedLinkRefused(errno)) {
    return std::unexpected(publishError(errno));
  }
  // Unnamed files that cannot be named: this copy and the next ones go by a
  // temporary name.
  context_.unnamedLinksRefused.store(true);
  out_.Close();
  if (auto created = createNamed(); !created) {
    return created;
  }
  if (auto filled = Fill(); !filled) {
    return filled;
  }
  if (auto flushed = Flush(); !flushed) {
    return flushed;
  }
  return publishNamed();
}

Status PosixNewFile::publishNamed() {
  Status status;
  const std::string temp = std::exchange(temp_, {});
  UntrackTemporary(token_, [&] {
    // Named as the creation of the new path that it stands for.
    status = RenameNoReplace(
        temp, dest_, context_.primitives,
        {.op = "open", .path = dest_, .notDone = "copy to " + dest_ + ": not copied"});
    if (!status) {
      ::unlink(temp.c_str());
    }
  });
  return status;
}

}  // namespace

Result<std::unique_ptr<NewFile>> StartCopy(CopyContext context, const PosixFile& source,
                                           const std::string& destination) {
  struct stat st {};
  if (::fstat(source.Descriptor(), &st) != 0) {
    return std::unexpected(SystemError("stat", source.Path(), errno));
  }
  // The permission bits of the source, never wider; open takes the
  // file-creation mask off.
  auto out = std::make_unique<PosixNewFile>(context, source, st.st_size,
                                            static_cast<mode_t>(st.st_mode & 0777), destination);
  if (auto created = out->Create(); !created) {
    return std::unexpected(created.error());
  }
  return std::unique_ptr<NewFile>(std::move(out));
}

}  // namespace tarvex::filesystem::posix
