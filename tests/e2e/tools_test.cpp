// Video tools that print more than anyone asked for: the run stays small and
// each file gets one short error line.

#include <gtest/gtest.h>

#include <string>

#include "e2e/run_helpers.hpp"
#include "stubtool/stub.hpp"

namespace tarvex::e2e {
namespace {

using testing::InstallStub;
using testing::TempDir;

TEST(ToolOutputE2eTest, AnErrorQuotesOnlyAPrefixOfAHugeLine) {
  TempDir work;
  TempDir tools;
  // 5 MB on one line, no line feed.
  InstallStub(tools, "bin", "mediainfo", {{"stdout_bytes", "5000000"}});
  work.WriteFile("videos/clip.mkv", Matroska());
  testing::RunOptions options = inDir(work.Join("videos"));
  options.env = {{"PATH", tools.Join("bin")}};

  e2e::Run run = RunJSON("list", {}, options);
  EXPECT_EQ(run.result.out, "");
  ASSERT_EQ(run.err.size(), 1U) << run.result.err.substr(0, 1000);
  EXPECT_EQ(run.err[0]["msg"], "parsing \"" + std::string(128, 'o') + "\"...: invalid syntax");
  EXPECT_EQ(run.err[0]["path"], work.Join("videos/clip.mkv"));
  EXPECT_LT(run.result.err.size(), 1000U);
}

}  // namespace
}  // namespace tarvex::e2e
