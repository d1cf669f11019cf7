// How programs are found and started on Windows.
#include <gtest/gtest.h>

#include <optional>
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
    // Only .exe and .com are programs the system starts on its own.
    EXPECT_FALSE(LookPath("custom").has_value());
    EXPECT_FALSE(LookPath("ffprobe").has_value());
    // A name with an extension is taken as it is.
    EXPECT_TRUE(LookPath("ffprobe.exe").has_value());
    EXPECT_FALSE(LookPath("custom.xyz").has_value());
  }
}

// cmd.exe would read a batch file's command line, a video's name with it, as
// shell text: such a file never counts, and the search goes on past it.
TEST(ExecWindowsTest, LookPathPassesOverBatchFiles) {
  testing::TempDir dir;
  for (const char* name : {"one/ffprobe.bat", "one/ffprobe.cmd", "one/ffprobe.BAT",
                           "two/ffprobe.cmd", "two/mediainfo.bat"}) {
    dir.WriteFile(name, "@echo 1\r\n@echo 1\r\n");
  }
  std::string exe = testing::InstallStub(dir, "three", "ffprobe", {});
  std::string path = dir.Join("one") + ";" + dir.Join("two") + ";" + dir.Join("three");
  testing::ScopedEnv search("PATH", path);
  for (std::optional<std::string> pathext :
       {std::optional<std::string>(), std::optional<std::string>(".BAT;.CMD;.EXE;.COM"),
        std::optional<std::string>(".cmd;.bat;.exe")}) {
    SCOPED_TRACE(pathext.value_or("PATHEXT unset"));
    testing::ScopedEnv extensions("PATHEXT", pathext);
    auto found = LookPath("ffprobe");
    ASSERT_TRUE(found.has_value()) << found.error().Message();
    EXPECT_EQ(*found, exe);
    EXPECT_FALSE(LookPath("mediainfo").has_value());
    EXPECT_FALSE(LookPath("ffprobe.bat").has_value());
    EXPECT_FALSE(LookPath("ffprobe.cmd").has_value());
  }
  for (const char* script : {"one/ffprobe.bat", "two/ffprobe.cmd", "one/ffprobe.BAT"}) {
    auto outcome = exec::Run({.program = dir.Join(script)});
    ASSERT_FALSE(outcome.has_value()) << script;
    EXPECT_NE(outcome.error().Message().find(dir.Join(script)), std::string::npos);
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
