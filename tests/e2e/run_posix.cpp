// Links, pipes and the open-file limit: POSIX only.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "e2e/run_helpers.hpp"

namespace tarvex::e2e {
namespace {

using testing::TempDir;

TEST(RunPosixTest, LinksInsideAFolder) {
  TempDir dir;
  dir.WriteFile("photo.png", Png(4, 4));
  dir.WriteFile("elsewhere/deep.png", Png(2, 2));
  ASSERT_EQ(::symlink(dir.Join("elsewhere").c_str(), dir.Join("folder-link").c_str()), 0);
  // symlink does not look at its target, so this succeeds although gone.png is never written; only
  // opening the link fails.
  ASSERT_EQ(::symlink(dir.Join("gone.png").c_str(), dir.Join("broken.png").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Join("photo.png").c_str(), dir.Join("z-link.png").c_str()), 0);

  auto run = RunJSON("list", {"-r", dir.Path()});
  // The link to a folder gives no line and is not descended into (deep.png
  // is met once, through the folder itself).
  std::multiset<std::string> paths;
  for (const auto& line : run.out) {
    paths.insert(line["path"]);
  }
  // A link to a file is reported under its own path, so photo.png gives one line for itself and
  // another through z-link.png.
  EXPECT_EQ(paths, (std::multiset<std::string>{dir.Join("elsewhere/deep.png"),
                                               dir.Join("photo.png"), dir.Join("z-link.png")}));
  // The broken link: an error line from the attempt to open it.
  ASSERT_EQ(run.err.size(), 1U) << run.result.err;
  EXPECT_EQ(run.err[0]["path"], dir.Join("broken.png"));
  // Nothing was measured, so the line has no width or height.
  EXPECT_EQ(fieldKeys(run.err[0]), (std::vector<std::string>{"command", "path"}));
  EXPECT_NE(run.err[0]["msg"].get<std::string>().find("no such file or directory"),
            std::string::npos);
}

// A plain open of a pipe for reading blocks until a writer comes, and none comes here, so a run
// that opened one that way would hang.
TEST(RunPosixTest, PipesAndDevicesGiveNoLineAndDoNotHang) {
  TempDir dir;
  dir.WriteFile("photo.png", Png(4, 4));
  ASSERT_EQ(::mkfifo(dir.Join("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(dir.Join("pipe").c_str(), dir.Join("pipe-link").c_str()), 0);
  // The pipe is met in three ways: inside the folder, through pipe-link and by its own path.
  auto run = RunJSON("move", {dir.Path(), dir.Join("pipe"), "/dev/null"});
  EXPECT_EQ(run.result.err, "");
  ASSERT_EQ(run.out.size(), 1U);
  EXPECT_EQ(run.out[0]["msg"], "photo.png");
  EXPECT_TRUE(dir.Exists("pipe"));
  EXPECT_TRUE(dir.Exists("pipe-link"));
}

TEST(RunPosixTest, TenThousandFilesUnderALowOpenFileLimit) {
  TempDir dir;
  constexpr int kFiles = 10000;
  const std::string png = Png(3, 3);
  for (int i = 0; i < kFiles; ++i) {
    dir.WriteFile("f" + std::to_string(i) + ".png", png);
  }
  // The shell lowers the limit for itself and exec then turns it into tarvex, which inherits the
  // limit; the test program keeps its own. The argument after the script becomes $0, the rest
  // "$@".
  auto result = testing::RunProgram(
      "/bin/sh", {"-c", "ulimit -n 256 && exec \"$0\" \"$@\"", testing::SiblingProgram("tarvex"),
                  "move", "--json", dir.Path()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  auto lines = parseLines(result.out);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kFiles));
  std::set<std::string> paths;
  for (const auto& line : lines) {
    paths.insert(line["path"]);
  }
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(kFiles));
  auto tree = dir.Tree();
  EXPECT_EQ(tree.size(), static_cast<std::size_t>(kFiles));
  for (const auto& name : tree) {
    // ASSERT ends the test at the first wrong name instead of reporting up to 10000 of them. For
    // example, f0.png must have become f0_3x3.png.
    ASSERT_NE(name.find("_3x3.png"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace tarvex::e2e
