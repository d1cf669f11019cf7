// The lock that guards renames where the system can neither rename without
// replacing nor link, on its own: it belongs to the open lock file, so that
// nothing else the process does with that file takes it away, and a run
// that found it held past the wait does not wait again for every file.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "filesystem/file_lock.hpp"
#include "filesystem/fs.hpp"
#include "filesystem/rename_lock_posix.hpp"
#include "support/lock_holder_posix.hpp"
#include "support/refusing_posix.hpp"
#include "support/tempdir.hpp"

namespace tarvex::filesystem::posix {
namespace {

using testing::TempDir;

constexpr faults::Refuse kLastResort{.noreplace_rename = true, .links = true};

// Whether another process, opening the lock file afresh, finds the lock
// held.
bool heldForOthers(const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      std::_Exit(2);
    }
    if (file_lock::TryLock(fd) == 0) {
      std::_Exit(0);
    }
    std::_Exit(file_lock::HeldElsewhere(errno) ? 1 : 3);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << status;
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

// Any part of the process (a walk over /tmp, a library) may open and close
// the lock file while the lock is held; the lock holds all the same.
TEST(RenameLockOwnerTest, TheLockHoldsWhileItsFileIsOpenedAndClosedElsewhere) {
  TempDir base;
  SetRenameLockPlace({base.Path(), std::chrono::milliseconds(200)});
  const std::string file = RenameLockFile(base.Path());
  {
    auto lock = RenameLock::Take();
    ASSERT_TRUE(lock.has_value()) << lock.error().Message();
    ASSERT_TRUE(heldForOthers(file));
    for (int flags : {O_RDONLY, O_RDWR, O_WRONLY}) {
      const int fd = ::open(file.c_str(), flags | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ::close(fd);
      EXPECT_TRUE(heldForOthers(file)) << "after a close of a descriptor opened with " << flags;
    }
  }
  EXPECT_FALSE(heldForOthers(file));
  SetRenameLockPlace({});
}

// Processes forked from a run that has the lock file open share that open
// file; each takes the lock of its own, so they still exclude each other.
TEST(RenameLockOwnerTest, ForkedProcessesTakeTheLockEachOfTheirOwn) {
  TempDir base;
  SetRenameLockPlace({base.Path(), std::chrono::milliseconds(200)});
  {
    auto lock = RenameLock::Take();  // opens the lock file, kept open
    ASSERT_TRUE(lock.has_value()) << lock.error().Message();
  }
  int held[2];
  int release[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    auto lock = RenameLock::Take();
    char c = 0;
    if (!lock || ::write(held[1], "h", 1) != 1 || ::read(release[0], &c, 1) < 0) {
      std::_Exit(2);
    }
    std::_Exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(held[0], &c, 1), 1);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    auto lock = RenameLock::Take();
    std::_Exit(!lock && lock.error().Message().find("which another run holds") != std::string::npos
                   ? 0
                   : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second process took it";
  ASSERT_EQ(::write(release[1], "r", 1), 1);
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {held[0], held[1], release[0], release[1]}) {
    ::close(fd);
  }
  SetRenameLockPlace({});
}

// Another process holds the lock and never lets go (a run stopped part way):
// the first file waits its wait and fails, every file after it fails with
// the same error without a wait of its own, none is moved; once the holder
// lets go, the next file is moved.
TEST(RenameLockOwnerTest, AfterAWaitRanOutEveryFileFailsWithItsError) {
  TempDir base;
  SetRenameLockPlace({base.Path(), std::chrono::milliseconds(300)});
  auto fs = faults::NewRefusingFs(kLastResort);
  TempDir dir;
  // Made by a first move, which the lock lets through.
  dir.WriteFile("first", "");
  ASSERT_TRUE(fs->Rename(dir.Join("first"), dir.Join("first2")).has_value());

  testing::LockHeldElsewhere holder(RenameLockFile(base.Path()));
  ASSERT_TRUE(holder.Held());
  constexpr int kFiles = 20;
  std::vector<std::string> names{"first2"};
  for (int i = 0; i < kFiles; ++i) {
    const std::string n = "f" + std::to_string(i);
    dir.WriteFile(n, n);
    names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  for (int i = 0; i < kFiles; ++i) {
    const std::string n = "f" + std::to_string(i);
    auto moved = fs->Rename(dir.Join(n), dir.Join("new-" + n));
    ASSERT_FALSE(moved.has_value()) << n;
    const std::string& m = moved.error().Message();
    EXPECT_EQ(m, "rename " + dir.Join(n) + " " + dir.Join("new-" + n) +
                     ": not renamed: waited 300 ms for the lock that guards renames where the "
                     "file system can neither rename without replacing nor link (" +
                     RenameLockFile(base.Path()) + "), which another run holds");
  }
  EXPECT_EQ(dir.Tree(), names);

  EXPECT_TRUE(holder.Release());
  EXPECT_TRUE(fs->Rename(dir.Join("f0"), dir.Join("new-f0")).has_value());
  SetRenameLockPlace({});
}

}  // namespace
}  // namespace tarvex::filesystem::posix
