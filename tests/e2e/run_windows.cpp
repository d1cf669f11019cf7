// Windows only: names that differ in letter case name the same file.

#include <gtest/gtest.h>

#include "e2e/run_helpers.hpp"

namespace tarvex::e2e {
namespace {

// A copy has nothing to write (the new name is the file itself); a move
// renames the file to the new letter case.
TEST(RunWindowsTest, ANewNameInAnotherLetterCaseIsTheFileItself) {
  testing::TempDir dir;
  const std::string photo = Png(8, 6);
  dir.WriteFile("photo.png", photo);
  for (const char* command : {"copy", "move"}) {
    auto run = RunJSON(command, {"-t", "PHOTO{extension}", dir.Path()});
    EXPECT_EQ(run.result.err, "") << command;
    ASSERT_EQ(run.out.size(), 1U) << command;
    EXPECT_EQ(run.out[0]["new_path"], join(dir, "PHOTO.png"));
    const std::string name = std::string(command) == "copy" ? "photo.png" : "PHOTO.png";
    EXPECT_EQ(dir.Tree(), std::vector<std::string>{name}) << command;
    EXPECT_EQ(dir.ReadFile(name), photo) << command;
  }
}

TEST(RunWindowsTest, BothSeparatorsWork) {
  testing::TempDir dir;
  dir.WriteFile("in/photo.png", Png(8, 6));
  std::string slashed = dir.Path() + "/in";
  auto run = RunJSON("move", {"-t", "..\\out/{name}{extension}", slashed});
  ASSERT_EQ(run.err.size(), 1U);  // the folder "out" does not exist
  EXPECT_EQ(run.err[0]["path"], join(dir, "in\\photo.png"));
  EXPECT_EQ(run.err[0]["new_path"], join(dir, "out\\photo.png"));
  dir.MakeDir("out");
  run = RunJSON("move", {"-t", "..\\out/{name}{extension}", slashed});
  ASSERT_EQ(run.out.size(), 1U);
  EXPECT_TRUE(dir.Exists("out/photo.png"));
}

}  // namespace
}  // namespace tarvex::e2e
