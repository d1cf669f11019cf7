#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>
#include <vector>

#include "filesystem/batch.hpp"
#include "filesystem/errors.hpp"
#include "filesystem/fs.hpp"
#include "filesystem/path.hpp"
#include "os/os.hpp"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace tarvex::filesystem {

namespace {

class PosixFile final : public File {
 public:
  // queued: the descriptor came from this thread's submission queue, which
  // closes it with the next batch of its requests.
  PosixFile(int fd, std::string path, bool queued = false)
      : fd_(fd), path_(std::move(path)), queued_(queued) {}
  ~PosixFile() override {
    if (!queued_ || !batch::Close(fd_)) {
      ::close(fd_);
    }
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    for (;;) {
      ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0) {
        return static_cast<std::size_t>(n);
      }
      if (errno != EINTR) {
        return std::unexpected(SystemError("read", path_, errno));
      }
    }
  }

  Result<std::size_t> ReadAt(std::int64_t offset, std::span<std::uint8_t> buffer) override {
    for (;;) {
      ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
      if (n >= 0) {
        return static_cast<std::size_t>(n);
      }
      if (errno != EINTR) {
        return std::unexpected(SystemError("read", path_, errno));
      }
    }
  }

  Status Write(std::span<const std::uint8_t> data) override {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        return std::unexpected(SystemError("write", path_, errno));
      }
      data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

  [[nodiscard]] int Fd() const { return fd_; }
  [[nodiscard]] const std::string& Path() const { return path_; }

  Result<std::int64_t> Seek(std::int64_t offset, Whence whence) override {
    int w = whence == SeekStart ? SEEK_SET : whence == SeekCurrent ? SEEK_CUR : SEEK_END;
    off_t pos = ::lseek(fd_, static_cast<off_t>(offset), w);
    if (pos < 0) {
      return std::unexpected(SystemError("seek", path_, errno));
    }
    return static_cast<std::int64_t>(pos);
  }

 private:
  int fd_;
  std::string path_;
  bool queued_ = false;
};

int openRetry(const char* path, int flags, mode_t mode) {
  for (;;) {
    int fd = ::open(path, flags, mode);
    if (fd >= 0 || errno != EINTR) {
      return fd;
    }
  }
}

// One lock for the whole process: where the system can neither rename
// without replacing nor link, the check of the new name and the rename
// happen under it, so that no two renames of this process race.
std::mutex& renameLock() {
  static std::mutex mu;
  return mu;
}

// A name for a temporary file in dir: hidden, unlikely to be taken.
std::string temporaryName(const std::string& dir, const std::string& base) {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 gen(std::random_device{}() ^
                                   (static_cast<std::uint64_t>(::getpid()) << 32));
  char tail[64];
  std::snprintf(tail, sizeof tail, ".%016llx%llx.tarvex-tmp",
                static_cast<unsigned long long>(gen()),
                static_cast<unsigned long long>(counter.fetch_add(1)));
  std::string name = "." + base.substr(0, 128) + tail;
  return dir == "/" ? "/" + name : dir + "/" + name;
}

class PosixFs;

// A copy written into an unnamed file of the destination's folder (Linux
// O_TMPFILE), published by linking it under its final name; or, where the
// system refuses unnamed files, into a hidden temporary name published by the
// rename that never replaces. Nothing but the final name is ever left: an
// unnamed file goes with its last descriptor (even on SIGKILL), a temporary
// name is removed on every failure and by SIGINT and SIGTERM.
class PosixNewFile final : public NewFile {
 public:
  PosixNewFile(PosixFs& fs, int source, std::string sourcePath, std::string destination)
      : fs_(fs),
        source_(source),
        sourcePath_(std::move(sourcePath)),
        dest_(std::move(destination)) {}
  ~PosixNewFile() override;
  PosixNewFile(const PosixNewFile&) = delete;
  PosixNewFile& operator=(const PosixNewFile&) = delete;

  Status Create(mode_t mode);
  Status Fill() override;
  Status Publish() override;

 private:
  Status copyRange(off_t from, off_t to);
  Status copyPlain(off_t from, off_t to);

  PosixFs& fs_;
  int source_;
  std::string sourcePath_;
  std::string dest_;
  int fd_ = -1;
  std::string temp_;  // empty for an unnamed file
  std::uint64_t token_ = 0;
  bool published_ = false;
};

class PosixFs final : public Fs {
 public:
  explicit PosixFs(Refuse refuse) : refuse_(refuse) {}

  [[nodiscard]] const Refuse& Refused() const { return refuse_; }

  Result<std::unique_ptr<File>> Open(const std::string& path) override {
    return OpenFile(path, ReadOnly, 0);
  }

  // Opened without waiting (a pipe without writer, a device) and without
  // becoming a controlling terminal; only a regular file, as the open
  // descriptor shows, is handed out.
  Result<std::unique_ptr<File>> OpenFile(const std::string& path, unsigned flags,
                                         unsigned perm) override {
    int f = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if ((flags & WriteOnly) != 0) {
      f |= O_WRONLY;
    } else {
      f |= O_RDONLY;
    }
    if ((flags & Create) != 0) {
      f |= O_CREAT;
    }
    if ((flags & Exclusive) != 0) {
      f |= O_EXCL;
    }
    // The process's file-creation mask reduces perm.
    int fd = openRetry(path.c_str(), f, static_cast<mode_t>(perm));
    if (fd < 0) {
      if (errno == EEXIST && (flags & Exclusive) != 0) {
        return std::unexpected(ErrExist);
      }
      if (errno == ENXIO) {
        return std::unexpected(ErrNotRegular);  // a pipe without reader, a device without driver
      }
      return std::unexpected(SystemError("open", path, errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(SystemError("stat", path, err));
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return std::unexpected(ErrNotRegular);
    }
    // Reads from here on may wait as they would for any file.
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) {
      (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    return std::make_unique<PosixFile>(fd, path);
  }

  // Opens, looks at and reads a batch through the thread's submission queue
  // where there is one. Whatever the queue could not do or did not succeed
  // in (an open that failed) is done again by the plain calls, so that
  // outcomes and error texts are those of Open; what is no regular file is
  // never read.
  void OpenMany(std::span<Opening> openings) override {
    while (openings.size() > batch::kMaxRequests) {
      OpenMany(openings.first(batch::kMaxRequests));
      openings = openings.subspan(batch::kMaxRequests);
    }
    std::array<batch::Request, batch::kMaxRequests> requests;
    for (std::size_t i = 0; i < openings.size(); ++i) {
      requests[i] = batch::Request{.path = openings[i].path.c_str(), .head = openings[i].head};
    }
    if (!batch::OpenAndRead(std::span(requests).first(openings.size()))) {
      Fs::OpenMany(openings);
      return;
    }
    for (std::size_t i = 0; i < openings.size(); ++i) {
      Opening& o = openings[i];
      batch::Request& r = requests[i];
      if (r.fd < 0) {
        o.file = Open(o.path);
        if (o.file) {
          o.headLength = (*o.file)->ReadAt(0, o.head);
        }
        continue;
      }
      const int regular = r.regular;
      if (regular != 1) {
        ::close(r.fd);
        o.file = regular == 0 ? Result<std::unique_ptr<File>>(std::unexpected(ErrNotRegular))
                              : Open(o.path);
        if (o.file) {
          o.headLength = (*o.file)->ReadAt(0, o.head);
        }
        continue;
      }
      // A regular file reads the same with O_NONBLOCK as without.
      o.file = std::make_unique<PosixFile>(r.fd, o.path, true);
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
    int fd = openRetry(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0) {
      return std::unexpected(SystemError("open", path, errno));
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      int err = errno;
      ::close(fd);
      return std::unexpected(SystemError("open", path, err));
    }
    std::vector<DirEntry> entries;
    for (;;) {
      errno = 0;
      dirent* e = ::readdir(dir);
      if (e == nullptr) {
        if (errno != 0) {
          int err = errno;
          ::closedir(dir);
          return std::unexpected(SystemError("readdirent", path, err));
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
    ::closedir(dir);
    return entries;
  }

  Status Rename(const std::string& from, const std::string& to) override {
    const std::string both = from + " " + to;
    if (!refuse_.noreplace_rename) {
      long rc = ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                          static_cast<unsigned>(RENAME_NOREPLACE));
      if (rc == 0) {
        return {};
      }
      if (errno == EEXIST) {
        return std::unexpected(ErrExist);
      }
      if (errno != EINVAL && errno != ENOSYS) {
        return std::unexpected(SystemError("rename", both, errno));
      }
    }
    // The kernel or the file system cannot rename without replacing: a hard
    // link is refused atomically when the new name is taken.
    if (!refuse_.links) {
      if (::link(from.c_str(), to.c_str()) == 0) {
        if (::unlink(from.c_str()) != 0) {
          int err = errno;
          ::unlink(to.c_str());
          return std::unexpected(SystemError("rename", both, err));
        }
        return {};
      }
      if (errno == EEXIST) {
        return std::unexpected(ErrExist);
      }
      if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) {
        return std::unexpected(SystemError("rename", both, errno));
      }
    }
    // Neither: the check and the rename under one lock, so that no rename of
    // this process replaces a file another one just put there. Another
    // program can still race in between.
    std::lock_guard lock(renameLock());
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
      return std::unexpected(ErrExist);
    }
    if (errno != ENOENT) {
      return std::unexpected(SystemError("rename", both, errno));
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return std::unexpected(SystemError("rename", both, errno));
    }
    return {};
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

  Result<std::unique_ptr<NewFile>> StartCopy(File& source,
                                             const std::string& destination) override {
    auto* in = dynamic_cast<PosixFile*>(&source);
    if (in == nullptr) {
      return Fail("copy " + destination + ": the source is not a file of this system");
    }
    struct stat st {};
    if (::fstat(in->Fd(), &st) != 0) {
      return std::unexpected(SystemError("stat", in->Path(), errno));
    }
    auto out = std::make_unique<PosixNewFile>(*this, in->Fd(), in->Path(), destination);
    // The permission bits of the source, never wider; open takes the
    // file-creation mask off.
    if (auto created = out->Create(static_cast<mode_t>(st.st_mode & 0777)); !created) {
      return std::unexpected(created.error());
    }
    return std::unique_ptr<NewFile>(std::move(out));
  }

 private:
  Refuse refuse_;
};

PosixNewFile::~PosixNewFile() {
  if (!temp_.empty() && !published_) {
    const std::string temp = temp_;
    os::UntrackTemporary(token_, [&temp] { ::unlink(temp.c_str()); });
  }
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

Status PosixNewFile::Create(mode_t mode) {
  const std::string dir = path::Dir(dest_, path::kPosix);
  // An unnamed file is published by a link: without links, a temporary name.
  if (!fs_.Refused().unnamed_files && !fs_.Refused().links) {
    fd_ = openRetry(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd_ >= 0) {
      return {};
    }
    // Kernels and file systems without unnamed files say so in several ways.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return std::unexpected(SystemError("open", dest_, errno));
    }
  }
  const std::string base = path::Base(dest_, path::kPosix);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = temporaryName(dir, base);
    int err = 0;
    int fd = -1;
    const std::uint64_t token = os::TrackTemporary(
        [&] {
          fd = openRetry(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
          err = errno;
          return fd >= 0;
        },
        [temp] { ::unlink(temp.c_str()); });
    if (token != 0) {
      fd_ = fd;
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

Status PosixNewFile::Fill() {
  struct stat st {};
  if (::fstat(source_, &st) != 0) {
    return std::unexpected(SystemError("stat", sourcePath_, errno));
  }
  const off_t size = st.st_size;
  // Only the data is copied; holes stay holes, the size is set at the end.
  off_t pos = 0;
  while (pos < size) {
    off_t data = ::lseek(source_, pos, SEEK_DATA);
    off_t hole = size;
    if (data < 0) {
      if (errno == ENXIO) {
        break;  // a hole up to the end
      }
      data = pos;  // the file system cannot tell: all of it is data
    } else {
      hole = ::lseek(source_, data, SEEK_HOLE);
      if (hole < 0 || hole > size) {
        hole = size;
      }
    }
    if (data >= size) {
      break;
    }
    if (auto copied = copyRange(data, hole); !copied) {
      return copied;
    }
    pos = hole;
  }
  if (::ftruncate(fd_, size) != 0) {
    return std::unexpected(SystemError("write", dest_, errno));
  }
  return {};
}

// The system's copy where it copies, plain reads and writes where it refuses.
Status PosixNewFile::copyRange(off_t from, off_t to) {
  if (!fs_.Refused().copy_range) {
    while (from < to) {
      off_t in = from;
      off_t out = from;
      const auto want = static_cast<std::size_t>(std::min<off_t>(to - from, off_t{1} << 30));
      ssize_t n = ::copy_file_range(source_, &in, fd_, &out, want, 0);
      if (n > 0) {
        from += n;
        continue;
      }
      if (n == 0) {
        return {};  // the source became shorter
      }
      if (errno == EINTR) {
        continue;
      }
      if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL ||
          errno == EBADF || errno == ETXTBSY || errno == EPERM) {
        break;  // refused here: the rest by reading and writing
      }
      return std::unexpected(SystemError("copy", sourcePath_ + " " + dest_, errno));
    }
  }
  return copyPlain(from, to);
}

Status PosixNewFile::copyPlain(off_t from, off_t to) {
  std::vector<std::uint8_t> buffer(1U << 20);
  while (from < to) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(to - from, off_t{1} << 20));
    ssize_t n = ::pread(source_, buffer.data(), want, from);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(SystemError("read", sourcePath_, errno));
    }
    if (n == 0) {
      return {};
    }
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(n)) {
      ssize_t w = ::pwrite(fd_, buffer.data() + done, static_cast<std::size_t>(n) - done,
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
  }
  return {};
}

Status PosixNewFile::Publish() {
  if (!temp_.empty()) {
    Status status;
    os::UntrackTemporary(token_, [&] {
      status = fs_.Rename(temp_, dest_);
      if (!status) {
        ::unlink(temp_.c_str());
      }
    });
    published_ = true;  // renamed, or removed just now
    return status;
  }
  // An unnamed file gets its name by a link, refused when the name is taken.
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
  int rc = ::linkat(AT_FDCWD, proc, AT_FDCWD, dest_.c_str(), AT_SYMLINK_FOLLOW);
  if (rc != 0 && errno == ENOENT) {
    // Without /proc: the descriptor itself (needs CAP_DAC_READ_SEARCH).
    rc = ::linkat(fd_, "", AT_FDCWD, dest_.c_str(), AT_EMPTY_PATH);
  }
  if (rc != 0) {
    if (errno == EEXIST) {
      return std::unexpected(ErrExist);
    }
    return std::unexpected(SystemError("link", dest_, errno));
  }
  published_ = true;
  return {};
}

}  // namespace

std::shared_ptr<Fs> NewOsFs(Refuse refuse) { return std::make_shared<PosixFs>(refuse); }

}  // namespace tarvex::filesystem
