#include "filesystem/rename_lock_posix.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/fd.hpp"
#include "filesystem/errors.hpp"
#include "filesystem/file_lock.hpp"

namespace tarvex::filesystem::posix {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kWhat =
    "the lock that guards renames where the file system can neither rename without replacing "
    "nor link";

// The lock of this process. Everything but wait and expired is read and
// written only by the holder of threads.
struct State {
  std::timed_mutex threads;
  std::string base = RenameLockPlace{}.base;
  std::atomic<std::int64_t> waitMs{RenameLockPlace{}.wait.count()};
  // The lock file, opened once and kept open while the lock is taken and
  // given back, and the process that opened it: a process made by fork
  // shares the open file, and with it the lock, so it opens its own.
  Fd fd;
  pid_t opener = 0;
  // Set when a wait for the lock ran out, with the error it gave; cleared
  // when the lock is had again. While set, a file tries once and fails at
  // once with that same error, so that a lock held elsewhere costs a run one
  // wait, not one per file.
  std::mutex expiredMu;
  std::optional<Error> expired;

  std::optional<Error> Expired() {
    std::lock_guard lock(expiredMu);
    return expired;
  }
  void SetExpired(std::optional<Error> error) {
    std::lock_guard lock(expiredMu);
    expired = std::move(error);
  }
};

State& state() {
  static State s;
  return s;
}

std::string waitText(std::int64_t ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

const char* kindOf(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) {
    return "a symbolic link";
  }
  if (S_ISDIR(st.st_mode)) {
    return "a folder";
  }
  if (S_ISFIFO(st.st_mode)) {
    return "a pipe";
  }
  if (S_ISSOCK(st.st_mode)) {
    return "a socket";
  }
  if (S_ISREG(st.st_mode)) {
    return "a file";
  }
  return "a device";
}

// Why st is not this user's alone, as a folder (folder) or a regular file;
// nothing when it is.
std::optional<std::string> notPrivate(const struct stat& st, bool folder) {
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return std::string(kindOf(st));
  }
  if (st.st_uid != ::geteuid()) {
    return "owned by user " + std::to_string(st.st_uid);
  }
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("open to other users (mode ") + mode + ")";
  }
  return std::nullopt;
}

// Opens the lock file, making its folder where absent, with the care a
// shared temporary folder asks for: another user may have put anything
// under the folder's name before (a link, a pipe, a folder or file of
// theirs), and none of it is ever followed or used.
Result<Fd> openLockFile(const std::string& base) {
  const std::string folder = RenameLockFolder(base);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(SystemError("mkdir", folder, errno));
  }
  struct stat named {};
  if (::lstat(folder.c_str(), &named) != 0) {
    return std::unexpected(SystemError("lstat", folder, errno));
  }
  if (auto why = notPrivate(named, true)) {
    return Fail(folder + " is not a private folder of this user: " + *why);
  }
  Fd dir;
  do {
    dir.Reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  } while (!dir.Open() && errno == EINTR);
  if (!dir.Open()) {
    return std::unexpected(SystemError("open", folder, errno));
  }
  struct stat opened {};
  if (::fstat(dir.Get(), &opened) != 0) {
    return std::unexpected(SystemError("stat", folder, errno));
  }
  if (auto why = notPrivate(opened, true)) {
    return Fail(folder + " is not a private folder of this user: " + *why);
  }
  if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    return Fail(folder + " is not a private folder of this user: it was replaced while opened");
  }
  const std::string path = RenameLockFile(base);
  Fd file;
  do {
    file.Reset(::openat(dir.Get(), "rename.lock",
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
  } while (!file.Open() && errno == EINTR);
  if (!file.Open()) {
    return std::unexpected(SystemError("open", path, errno));
  }
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0) {
    return std::unexpected(SystemError("stat", path, errno));
  }
  if (auto why = notPrivate(st, false)) {
    return Fail(path + " is not a private file of this user: " + *why);
  }
  return file;
}

// Whether the lock file is still the one its name gives (a cleaner of /tmp
// may have removed it while it was held open): a lock on a removed file
// guards nothing, since the next run makes a new one.
bool stillNamed(int fd, const std::string& base) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(RenameLockFile(base).c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

Error waitedError(const std::string& base, std::int64_t ms) {
  return Error::New("waited " + waitText(ms) + " for " + kWhat + " (" + RenameLockFile(base) +
                    "), which another run holds");
}

// Takes the lock of the open file fd by polling until deadline, trying at
// least once (a blocking wait would wait for as long as another process
// holds it): true when taken, false when another holder kept it past the
// deadline.
Result<bool> lockUntil(int fd, Clock::time_point deadline, const std::string& base) {
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    if (file_lock::TryLock(fd) == 0) {
      return true;
    }
    if (!file_lock::HeldElsewhere(errno)) {
      return std::unexpected(Error::Wrap(std::string(kWhat) + " cannot be had",
                                         SystemError("lock", RenameLockFile(base), errno)));
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(
        std::min<Clock::duration>(pause, std::chrono::ceil<Clock::duration>(deadline - now)));
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
}

}  // namespace

std::string RenameLockFolder(const std::string& base) {
  return base + "/tarvex-" + std::to_string(::geteuid());
}

std::string RenameLockFile(const std::string& base) {
  return RenameLockFolder(base) + "/rename.lock";
}

void SetRenameLockPlace(RenameLockPlace place) {
  State& s = state();
  std::lock_guard<std::timed_mutex> held(s.threads);
  s.base = std::move(place.base);
  s.waitMs.store(place.wait.count());
  s.fd.Close();
  s.SetExpired(std::nullopt);
}

Result<RenameLock> RenameLock::Take() {
  State& s = state();
  const std::int64_t ms = s.waitMs.load();
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::timed_mutex> held(s.threads, std::defer_lock);
  if (!held.try_lock_until(deadline)) {
    if (auto expired = s.Expired()) {
      return std::unexpected(*expired);  // the wait of the file that held it ran out
    }
    // Another thread holds it, or waits for it on another process.
    return std::unexpected(Error::New("waited " + waitText(ms) + " for " + kWhat +
                                      ", which another file of this run holds"));
  }
  if (s.Expired()) {
    deadline = Clock::now();  // one try
  }
  if (s.fd.Open() && s.opener != ::getpid()) {
    s.fd.Close();  // inherited through fork; the parent's lock is left alone
  }
  for (;;) {
    if (!s.fd.Open()) {
      // Not kept when it fails: the next file tries again (a descriptor may
      // be free by then).
      auto opened = openLockFile(s.base);
      if (!opened) {
        return std::unexpected(Error::Wrap(std::string(kWhat) + " cannot be had", opened.error()));
      }
      s.fd = std::move(*opened);
      s.opener = ::getpid();
    }
    auto locked = lockUntil(s.fd.Get(), deadline, s.base);
    if (!locked) {
      return std::unexpected(locked.error());
    }
    if (!*locked) {
      const Error waited = waitedError(s.base, ms);
      s.SetExpired(waited);
      return std::unexpected(waited);
    }
    if (stillNamed(s.fd.Get(), s.base)) {
      s.SetExpired(std::nullopt);
      held.release();  // unlocked by the destructor
      return RenameLock(s.fd.Get());
    }
    s.fd.Close();  // gives up its lock too: a new lock file is made
  }
}

RenameLock::RenameLock(RenameLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RenameLock::~RenameLock() {
  if (fd_ < 0) {
    return;
  }
  file_lock::Unlock(fd_);
  state().threads.unlock();
}

}  // namespace tarvex::filesystem::posix
