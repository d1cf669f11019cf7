/*
 * Checks that Executable gives the absolute path of an existing file, the running test program.
 */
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
  // Only the start is compared, so an ending such as .exe passes.
  EXPECT_TRUE(p.filename().string().starts_with("test_os")) << *path;
}

}  // namespace
}  // namespace tarvex::os
