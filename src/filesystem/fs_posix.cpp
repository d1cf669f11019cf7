#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "filesystem/errors.hpp"
#include "filesystem/fs.hpp"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace tarvex::filesystem {

namespace {

class PosixFile final : public File {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override { ::close(fd_); }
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
};

int openRetry(const char* path, int flags, mode_t mode) {
  for (;;) {
    int fd = ::open(path, flags, mode);
    if (fd >= 0 || errno != EINTR) {
      return fd;
    }
  }
}

class PosixFs final : public Fs {
 public:
  Result<std::unique_ptr<File>> Open(const std::string& path) override {
    return OpenFile(path, ReadOnly, 0);
  }

  Result<std::unique_ptr<File>> OpenFile(const std::string& path, unsigned flags,
                                         unsigned perm) override {
    int f = O_CLOEXEC;
    if ((flags & ReadWrite) != 0) {
      f |= O_RDWR;
    } else if ((flags & WriteOnly) != 0) {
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
    if ((flags & Truncate) != 0) {
      f |= O_TRUNC;
    }
    // The process's file-creation mask reduces perm.
    int fd = openRetry(path.c_str(), f, static_cast<mode_t>(perm));
    if (fd < 0) {
      if (errno == EEXIST && (flags & Exclusive) != 0) {
        return std::unexpected(ErrExist);
      }
      return std::unexpected(SystemError("open", path, errno));
    }
    return std::make_unique<PosixFile>(fd, path);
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
    int fd = openRetry(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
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
    // The kernel or the file system cannot rename without replacing: a hard
    // link is refused atomically when the new name is taken.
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
    // No hard links here either: refuse a taken name as well as can be told.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
      return std::unexpected(ErrExist);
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
};

}  // namespace

std::shared_ptr<Fs> NewOsFs() { return std::make_shared<PosixFs>(); }

}  // namespace tarvex::filesystem
