// How programs are found and started on Windows.
#include <gtest/gtest.h>

#include <string>

#include "common/exec/exec.hpp"
#include "stubtool/stub.hpp"
#include "support/tempdir.hpp"

namespace tarvex::exec {
namespace {

TEST(ExecWindowsTest, LookPathTriesTheExtensionsOfPathext) {
  testing::TempDir dir;
  dir.WriteFile("bin/custom.xyz", "");
  dir.WriteFile("bin/notes.txt", "");
  std::string exe = testing::InstallStub(dir, "bin", "ffprobe", {});
  testing::ScopedEnv path("PATH", dir.Join("bin"));
  {
    testing::ScopedEnv pathext("PATHEXT", std::nullopt);
    auto found = LookPath("ffprobe");
    ASSERT_TRUE(found.has_value()) << found.error().Message();
    EXPECT_EQ(*found, exe);
    EXPECT_FALSE(LookPath("custom").has_value());
    EXPECT_FALSE(LookPath("notes").has_value());
  }
  {
    testing::ScopedEnv pathext("PATHEXT", ".COM;XYZ");
    auto found = LookPath("custom");
    ASSERT_TRUE(found.has_value()) << found.error().Message();
    EXPECT_EQ(*found, dir.Join("bin/custom") + ".xyz");
    EXPECT_FALSE(LookPath("ffprobe").has_value());
    // A name with an extension is taken as it is.
    EXPECT_TRUE(LookPath("ffprobe.exe").has_value());
  }
}

TEST(ExecWindowsTest, StartFailureGivesTheSystemsTextAfterTheProgram) {
  testing::TempDir dir;
  std::string missing = dir.Join("missing.exe");
  auto outcome = exec::Run({.program = missing});
  ASSERT_FALSE(outcome.has_value());
  const std::string& message = outcome.error().Message();
  const std::string prefix = "fork/exec " + missing + ": ";
  EXPECT_EQ(message.substr(0, prefix.size()), prefix);
  EXPECT_GT(message.size(), prefix.size());
}

}  // namespace
}  // namespace tarvex::exec
