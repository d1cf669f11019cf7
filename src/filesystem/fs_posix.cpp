#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "filesystem/batch.hpp"
#include "filesystem/errors.hpp"
#include "filesystem/fs.hpp"
#include "filesystem/fs_posix.hpp"
#include "filesystem/held_source.hpp"

namespace tarvex::filesystem {

namespace posix {

PosixFile::~PosixFile() {
  if (queue_ != nullptr && batch::Close(*queue_, fd_.Get())) {
    (void)fd_.Release();  // the queue's ring closes it
  }
}

Result<std::size_t> PosixFile::ReadAt(std::int64_t offset, std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t n = ::pread(fd_.Get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      return std::unexpected(SystemError("read", path_, errno));
    }
  }
}

}  // namespace posix

namespace {

using posix::PosixFile;

// Whether path names anything, a link included (not followed). A failure
// to look says no: the copy's publish step decides then.
bool taken(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Fd openRetry(const char* path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path, flags, mode);
    if (fd >= 0 || errno != EINTR) {
      return Fd(fd);
    }
  }
}

class PosixFs final : public Fs {
 public:
  explicit PosixFs(std::shared_ptr<const Primitives> primitives)
      : primitives_(std::move(primitives)) {}

  Result<std::unique_ptr<File>> Open(const std::string& path) override { return openRegular(path); }

  // Opened without waiting (a pipe without writer, a device) and without
  // becoming a controlling terminal; only a regular file, as the open
  // descriptor shows, is handed out.
  static Result<std::unique_ptr<PosixFile>> openRegular(const std::string& path) {
    Fd fd = openRetry(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    if (!fd.Open()) {
      if (errno == ENXIO) {
        return std::unexpected(ErrNotRegular);  // a pipe without reader, a device without driver
      }
      return std::unexpected(SystemError("open", path, errno));
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
      return std::unexpected(SystemError("stat", path, errno));
    }
    if (!S_ISREG(st.st_mode)) {
      return std::unexpected(ErrNotRegular);
    }
    // Reads from here on may wait as they would for any file.
    const int fl = ::fcntl(fd.Get(), F_GETFL);
    if (fl >= 0) {
      (void)::fcntl(fd.Get(), F_SETFL, fl & ~O_NONBLOCK);
    }
    return std::make_unique<PosixFile>(std::move(fd), path);
  }

  // Opens, looks at and reads a batch through the queue's ring where there
  // is one. Whatever the ring could not do or did not succeed in (an open
  // that failed) is done again by the plain calls, so that outcomes and
  // error texts are those of Open; what is no regular file is never read.
  // A single file goes by the plain calls: a ring would save nothing, and
  // under a limit that leaves one file per batch it would hold a descriptor
  // of each worker for nothing.
  void OpenMany(std::span<Opening> openings, Queue& queue) override {
    while (openings.size() > batch::kMaxRequests) {
      OpenMany(openings.first(batch::kMaxRequests), queue);
      openings = openings.subspan(batch::kMaxRequests);
    }
    if (openings.size() < 2) {
      Fs::OpenMany(openings, queue);
      return;
    }
    std::array<batch::Request, batch::kMaxRequests> requests;
    for (std::size_t i = 0; i < openings.size(); ++i) {
      requests[i] = batch::Request{.path = openings[i].path.c_str(), .head = openings[i].head};
    }
    if (!batch::OpenAndRead(queue, std::span(requests).first(openings.size()))) {
      Fs::OpenMany(openings, queue);
      return;
    }
    for (std::size_t i = 0; i < openings.size(); ++i) {
      Opening& o = openings[i];
      batch::Request& r = requests[i];
      Fd fd(r.fd);
      if (!fd.Open() || r.regular != 1) {
        const bool other = fd.Open() && r.regular == 0;
        fd.Close();
        o.file =
            other ? Result<std::unique_ptr<File>>(std::unexpected(ErrNotRegular)) : Open(o.path);
        if (o.file) {
          o.headLength = (*o.file)->ReadAt(0, o.head);
        }
        continue;
      }
      // A regular file reads the same with O_NONBLOCK as without.
      batch::Hold(queue);
      o.file = std::make_unique<PosixFile>(std::move(fd), o.path, &queue);
      if (r.headRead) {
        o.headLength = r.readError == 0 ? Result<std::size_t>(r.headLength)
                                        : std::unexpected(SystemError("read", o.path, r.readError));
      }
    }
  }

  Result<FileInfo> Stat(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      return std::unexpected(SystemError("stat", path, errno));
    }
    return FileInfo{S_ISDIR(st.st_mode), S_ISREG(st.st_mode),
                    static_cast<std::int64_t>(st.st_size)};
  }

  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override {
    Fd fd = openRetry(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0);
    if (!fd.Open()) {
      return std::unexpected(SystemError("open", path, errno));
    }
    DIR* dir = ::fdopendir(fd.Get());
    if (dir == nullptr) {
      return std::unexpected(SystemError("open", path, errno));
    }
    (void)fd.Release();  // closedir closes it
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    std::vector<DirEntry> entries;
    for (;;) {
      errno = 0;
      dirent* e = ::readdir(dir);
      if (e == nullptr) {
        if (errno != 0) {
          return std::unexpected(SystemError("readdirent", path, errno));
        }
        break;
      }
      std::string name(e->d_name);
      if (name == "." || name == "..") {
        continue;
      }
      bool isDir = e->d_type == DT_DIR;
      bool isRegular = e->d_type == DT_REG;
      if (e->d_type == DT_UNKNOWN) {
        // Some file systems do not tell the type in the listing.
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          isDir = S_ISDIR(st.st_mode);
          isRegular = S_ISREG(st.st_mode);
        }
      }
      entries.push_back(DirEntry{std::move(name), isDir, isRegular});
    }
    return entries;
  }

  Status Rename(const std::string& from, const std::string& to) override {
    return posix::RenameNoReplace(from, to, *primitives_,
                                  {.op = "rename",
                                   .path = from + " " + to,
                                   .notDone = "rename " + from + " " + to + ": not renamed"});
  }

  Result<bool> SameFile(const std::string& a, const std::string& b) override {
    struct stat sa {};
    struct stat sb {};
    if (::lstat(a.c_str(), &sa) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) {
        return false;
      }
      return std::unexpected(SystemError("lstat", a, errno));
    }
    if (::lstat(b.c_str(), &sb) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) {
        return false;
      }
      return std::unexpected(SystemError("lstat", b, errno));
    }
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }

  Result<std::unique_ptr<NewFile>> StartCopy(const std::string& source,
                                             const std::string& destination) override {
    auto in = openRegular(source);
    if (!in) {
      return std::unexpected(in.error());
    }
    if (taken(destination)) {
      return std::unexpected(ErrExist);
    }
    auto copy = posix::StartCopy({*primitives_, unnamedLinksRefused_}, **in, destination);
    if (!copy) {
      return copy;
    }
    return std::unique_ptr<NewFile>(
        std::make_unique<HeldSourceCopy>(std::move(*in), std::move(*copy)));
  }

 private:
  const std::shared_ptr<const Primitives> primitives_;
  std::atomic<bool> unnamedLinksRefused_{false};
};

}  // namespace

std::shared_ptr<Fs> NewOsFs(std::shared_ptr<const Primitives> primitives) {
  return std::make_shared<PosixFs>(std::move(primitives));
}

std::shared_ptr<Fs> NewOsFs() { return NewOsFs(SystemPrimitives()); }

}  // namespace tarvex::filesystem
