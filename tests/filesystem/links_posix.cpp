#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "filesystem/filesystem.hpp"
#include "support/tempdir.hpp"

namespace tarvex::filesystem {
namespace {

TEST(FsPosixTest, LinksAndPermissions) {
  testing::TempDir dir;
  auto fs = NewOsFs();
  dir.WriteFile("target", "T");
  dir.MakeDir("sub");
  ASSERT_EQ(::symlink(dir.Join("target").c_str(), dir.Join("link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Join("sub").c_str(), dir.Join("dirlink").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Join("gone").c_str(), dir.Join("broken").c_str()), 0);
  ASSERT_EQ(::link(dir.Join("target").c_str(), dir.Join("hard").c_str()), 0);

  // Stat follows links; the listing does not.
  EXPECT_TRUE(fs->Stat(dir.Join("link"))->is_regular);
  EXPECT_TRUE(fs->Stat(dir.Join("dirlink"))->is_dir);
  EXPECT_FALSE(fs->Stat(dir.Join("broken")).has_value());
  auto entries = fs->ReadDir(dir.Path());
  ASSERT_TRUE(entries.has_value());
  for (const auto& e : *entries) {
    EXPECT_EQ(e.is_dir, e.name == "sub") << e.name;
  }

  // A hard link is the same file; a symbolic link is a file of its own.
  EXPECT_TRUE(*fs->SameFile(dir.Join("target"), dir.Join("hard")));
  EXPECT_FALSE(*fs->SameFile(dir.Join("target"), dir.Join("link")));

  // Renaming a link onto its own target is refused: nothing is replaced.
  auto status = fs->Rename(dir.Join("link"), dir.Join("target"));
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error() == ErrExist);

  // A copy onto a link's name is refused, the link not followed: a broken
  // link takes its name too, and its target stays absent.
  for (const char* name : {"link", "broken"}) {
    auto copy = fs->StartCopy(dir.Join("target"), dir.Join(name));
    ASSERT_FALSE(copy.has_value()) << name;
    EXPECT_TRUE(copy.error() == ErrExist) << name << ": " << copy.error().Message();
  }
  EXPECT_FALSE(dir.Exists("gone"));
}

}  // namespace
}  // namespace tarvex::filesystem
