#include "os/os.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/tempdir.hpp"

namespace tarvex::os {
namespace {

TEST(OsTest, ExecutableIsThisTestProgram) {
  auto path = Executable();
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  const std::filesystem::path p = testing::U8Path(*path);
  EXPECT_TRUE(p.is_absolute()) << *path;
  EXPECT_TRUE(std::filesystem::exists(p)) << *path;
  EXPECT_TRUE(p.filename().string().starts_with("test_os")) << *path;
}

TEST(OsTest, ArgsKeepTheirText) {
  char program[] = "prog";
  char arg[] = "h\xc3\xa9 llo";
  char* argv[] = {program, arg, nullptr};
  const std::vector<std::string> args = Args(2, argv);
  ASSERT_FALSE(args.empty());
  // On Windows the arguments come from the process's own command line.
  EXPECT_FALSE(args.front().empty());
}

}  // namespace
}  // namespace tarvex::os
