// The lock file that tarvex runs share where the system can neither rename
// without replacing nor link: only a regular file of this user is taken.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "filesystem/fs_posix.hpp"
#include "support/tempdir.hpp"

namespace tarvex::filesystem::posix {
namespace {

TEST(LockFileTest, OnlyARegularFileOfThisUserIsTaken) {
  struct Case {
    const char* name;
    std::function<void(const testing::TempDir&)> make;  // what lies at "lock" before
    bool taken;
  };
  const Case cases[] = {
      {"absent: created", [](const testing::TempDir&) {}, true},
      {"a file of this user", [](const testing::TempDir& d) { d.WriteFile("lock", ""); }, true},
      {"a symbolic link to a file of this user",
       [](const testing::TempDir& d) {
         d.WriteFile("target", "");
         ASSERT_EQ(::symlink(d.Join("target").c_str(), d.Join("lock").c_str()), 0);
       },
       false},
      {"a dangling symbolic link",
       [](const testing::TempDir& d) {
         ASSERT_EQ(::symlink(d.Join("gone").c_str(), d.Join("lock").c_str()), 0);
       },
       false},
      {"a folder", [](const testing::TempDir& d) { d.MakeDir("lock"); }, false},
      {"a pipe",
       [](const testing::TempDir& d) { ASSERT_EQ(::mkfifo(d.Join("lock").c_str(), 0600), 0); },
       false},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    c.make(dir);
    Fd fd = OpenLockFile(dir.Join("lock"));
    EXPECT_EQ(fd.Open(), c.taken) << c.name;
    if (c.taken) {
      struct stat st {};
      ASSERT_EQ(::fstat(fd.Get(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
    }
    EXPECT_FALSE(dir.Exists("gone")) << c.name;  // no link was followed
  }
}

TEST(LockFileTest, AFileOfAnotherUserIsNotTaken) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  testing::TempDir dir;
  dir.WriteFile("lock", "");
  ASSERT_EQ(::chown(dir.Join("lock").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(OpenLockFile(dir.Join("lock")).Open());
}

TEST(LockFileTest, ACreatedLockFileIsPrivate) {
  testing::TempDir dir;
  const mode_t old = ::umask(0);
  Fd fd = OpenLockFile(dir.Join("lock"));
  ::umask(old);
  ASSERT_TRUE(fd.Open());
  struct stat st {};
  ASSERT_EQ(::fstat(fd.Get(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
}

}  // namespace
}  // namespace tarvex::filesystem::posix
