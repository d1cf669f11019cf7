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

// Children of a tool that start sessions of their own, and daemons that it
// leaves behind, are gone when the file's measurement is over: at the
// deadline and after a tool that ended by itself.
TEST(ToolTreeE2eTest, NoProcessOfAToolOutlivesItsRun) {
  struct Row {
    std::string name;
    testing::StubScript script;
    std::string message;    // the file's line
    std::size_t leftovers;  // processes the tool leaves behind
  };
  // One row per outcome a user sees; the runner's tests take each kind of
  // leftover on its own, with short deadlines.
  const std::vector<Row> rows = {
      {"a session child holding the pipes and a daemon, the tool past its deadline",
       {{"setsid_child", "60000"}, {"daemon", "60000"}, {"sleep_ms", "60000"}},
       "context deadline exceeded",
       2},
      {"a daemon, the tool answering",
       {{"daemon", "60000"}, {"stdout", "streams_stream_0_width=4\nstreams_stream_0_height=3\n"}},
       "",
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir work;
    TempDir tools;
    testing::StubScript script = row.script;
    script.emplace_back("pids", tools.Join("pids.txt"));
    InstallStub(tools, "bin", "ffprobe", script);
    work.WriteFile("videos/clip.mkv", Matroska());

    testing::RunOptions options = inDir(work.Join("videos"));
    options.env = {{"PATH", tools.Join("bin")}};
    e2e::Run run = RunJSON("list", {}, options);
    if (row.message.empty()) {
      ASSERT_EQ(run.out.size(), 1U) << run.result.err;
      EXPECT_EQ(run.out[0]["width"], 4);
    } else {
      ASSERT_EQ(run.err.size(), 1U) << run.result.err;
      EXPECT_EQ(run.err[0]["msg"], row.message);
    }
    std::vector<pid_t> pids = testing::NotedPids(tools, "pids.txt");
    ASSERT_EQ(pids.size(), row.leftovers);
    testing::ExpectGone(pids);
  }
}

}  // namespace
}  // namespace tarvex::e2e
