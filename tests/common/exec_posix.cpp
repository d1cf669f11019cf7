// Behaviour of running programs that only POSIX systems have.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/exec/exec.hpp"
#include "stubtool/stub.hpp"
#include "support/tempdir.hpp"

namespace tarvex::exec {
namespace {

TEST(ExecPosixTest, SignalDeathIsAFailureOfItsOwn) {
  auto outcome = exec::Run({.program = "/bin/sh", .args = {"-c", "kill -9 $$"}});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().Message();
  EXPECT_EQ(outcome->signal, 9);
  EXPECT_EQ(outcome->exit_code, 128 + 9);
  EXPECT_FALSE(outcome->timed_out);

  auto result = ExecTimeout(30, "/bin/sh", {"-c", "kill -9 $$"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Message(), "signal: killed");
}

TEST(ExecPosixTest, StartFailureReadsLikeTheSystemsText) {
  testing::TempDir dir;
  std::string missing = dir.Join("missing");
  auto outcome = exec::Run({.program = missing});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().Message(), "fork/exec " + missing + ": no such file or directory");

  dir.WriteFile("not-executable", "#!/bin/sh\n");
  auto refused = exec::Run({.program = dir.Join("not-executable")});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(),
            "fork/exec " + dir.Join("not-executable") + ": permission denied");
}

// Only a regular file with an execute bit counts.
TEST(ExecPosixTest, LookPathSkipsWhatCannotBeExecuted) {
  testing::TempDir dir;
  dir.WriteFile("plain/ffprobe", "#!/bin/sh\n");
  ::chmod(dir.Join("plain/ffprobe").c_str(), 0644);
  dir.MakeDir("folder/ffprobe");
  std::string good = testing::InstallStub(dir, "good", "ffprobe", {});
  testing::ScopedEnv env("PATH",
                         dir.Join("plain") + ":" + dir.Join("folder") + ":" + dir.Join("good/"));
  auto found = LookPath("ffprobe");
  ASSERT_TRUE(found.has_value()) << found.error().Message();
  EXPECT_EQ(*found, good);
}

}  // namespace
}  // namespace tarvex::exec
