// Children of a tool that start sessions of their own and daemons it leaves
// behind, run by the built program. Only Linux builds promise that they end
// with the run: there the tool's keeper is a child subreaper; elsewhere the
// keeper kills the tool's process group, which such children have left.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/run_helpers.hpp"
#include "stubtool/stub.hpp"
#include "support/processes.hpp"

namespace tarvex::e2e {
namespace {

using testing::InstallStub;
using testing::TempDir;

// A daemon that a tool leaves behind is gone when the file's measurement is
// over. At the deadline the whole tree goes too: the runner's tests take that
// with a short deadline (the tool's session child holding the pipes and its
// daemon among them), and VideoE2eTest.AToolPastTheDeadlineIsKilled the real
// one.
TEST(ToolTreeE2eTest, NoProcessOfAToolOutlivesItsRun) {
  TempDir work;
  TempDir tools;
  InstallStub(tools, "bin", "ffprobe",
              {{"daemon", "60000"},
               {"stdout", "streams_stream_0_width=4\nstreams_stream_0_height=3\n"},
               {"pids", tools.Join("pids.txt")}});
  work.WriteFile("videos/clip.mkv", Matroska());

  testing::RunOptions options = inDir(work.Join("videos"));
  options.env = {{"PATH", tools.Join("bin")}};
  e2e::Run run = RunJSON("list", {}, options);
  ASSERT_EQ(run.out.size(), 1U) << run.result.err;
  EXPECT_EQ(run.out[0]["width"], 4);
  std::vector<pid_t> pids = testing::NotedPids(tools, "pids.txt");
  ASSERT_EQ(pids.size(), 1U);
  testing::ExpectGone(pids);
}

}  // namespace
}  // namespace tarvex::e2e
