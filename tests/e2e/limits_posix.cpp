// Runs under a low open-file limit: every file is still measured, only more
// slowly, with the same lines as a run without the limit, and a file that is
// no media still gives no line.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/run_helpers.hpp"
#include "stubtool/stub.hpp"

namespace tarvex::e2e {
namespace {

using nlohmann::json;
using testing::TempDir;

// The lines of one stream without their time stamps, in a fixed order.
std::vector<std::string> comparable(std::vector<json> lines) {
  std::vector<std::string> out;
  for (json& line : lines) {
    line.erase("time");
    out.push_back(line.dump());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// tarvex list --json over folder, under `ulimit -n limit` when limit is not
// empty.
e2e::Run listUnder(const std::string& limit, const std::string& folder, const std::string& bin) {
  testing::RunOptions options;
  options.env = {{"PATH", bin}};
  std::string script = "exec \"$0\" list --json \"$1\"";
  if (!limit.empty()) {
    script = "ulimit -n " + limit + " && " + script;
  }
  testing::ProgramResult result = testing::RunProgram(
      "/bin/sh", {"-c", script, testing::SiblingProgram("tarvex"), folder}, options);
  e2e::Run run;
  run.result = result;
  run.out = parseLines(result.out);
  run.err = parseLines(result.err);
  return run;
}

// Lists images, videos and a PDF freely and under `ulimit -n limit`: the same
// lines, and no error line.
void expectTheSameLinesUnder(const std::string& limit, int images, int videos) {
  SCOPED_TRACE("ulimit -n " + limit);
  TempDir work;
  TempDir tools;
  tools.MakeDir("bin");
  testing::InstallStub(tools, "bin", "ffprobe",
                       {{"stdout", "streams_stream_0_width=320\nstreams_stream_0_height=240\n"}});
  for (int i = 0; i < images; ++i) {
    work.WriteFile("files/img" + std::to_string(i) + ".png",
                   Png(static_cast<std::uint32_t>(1 + i % 9), 2, static_cast<unsigned>(i)));
  }
  for (int i = 0; i < videos; ++i) {
    work.WriteFile("files/clip" + std::to_string(i) + ".mp4", Mp4());
  }
  work.WriteFile("files/paper.pdf", "%PDF-1.4\n" + std::string(400, 'x'));

  const e2e::Run free = listUnder("", work.Join("files"), tools.Join("bin"));
  const e2e::Run low = listUnder(limit, work.Join("files"), tools.Join("bin"));
  EXPECT_EQ(free.result.status, 0);
  EXPECT_EQ(low.result.status, 0) << low.result.err;
  EXPECT_TRUE(free.err.empty()) << free.result.err;
  EXPECT_TRUE(low.err.empty()) << low.result.err;
  ASSERT_EQ(free.out.size(), static_cast<std::size_t>(images + videos));
  EXPECT_EQ(comparable(low.out), comparable(free.out));
}

TEST(LimitsE2eTest, LowOpenFileLimitMeasuresEveryFile) {
  expectTheSameLinesUnder("16", 300, 20);
  expectTheSameLinesUnder("17", 30, 5);
  expectTheSameLinesUnder("32", 300, 20);
}

// A tool run takes whichever descriptors are free and needs two of them (its
// output pipe), so videos are measured at the limits at which images are,
// from 5 up (a keeper with descriptor numbers of its own failed every video
// at 10 and below; one with a channel of its own, at 6 and below).
TEST(LimitsE2eTest, VideosAtTheLowestLimits) {
  expectTheSameLinesUnder("5", 30, 5);
  expectTheSameLinesUnder("6", 30, 5);
  expectTheSameLinesUnder("7", 30, 5);
  expectTheSameLinesUnder("10", 30, 5);
}

// Under a process limit (RLIMIT_NPROC, `ulimit -u`) that leaves room for one
// tool run at a time beside tarvex's threads, every video is measured: a
// start the system refuses waits for another run to end and is tried again.
// The limit is found by raising it from 3 until a video is measured at all.
// A user of its own runs tarvex (the limit binds no root).
TEST(LimitsE2eTest, VideosUnderAProcessLimitThatFitsOneToolRun) {
  const std::string prlimit = "/usr/bin/prlimit";
  const std::string setpriv = "/usr/bin/setpriv";
  if (::geteuid() != 0 || ::access(prlimit.c_str(), X_OK) != 0 ||
      ::access(setpriv.c_str(), X_OK) != 0) {
    GTEST_SKIP() << "needs root, prlimit and setpriv, to run tarvex as a user under a limit";
  }
  constexpr int kVideos = 20;
  TempDir work;
  TempDir tools;
  tools.WriteFile("bin/ffprobe",
                  "#!/bin/sh\nprintf 'streams_stream_0_width=4\\nstreams_stream_0_height=3\\n'\n");
  for (int i = 0; i < kVideos; ++i) {
    work.WriteFile("videos/clip" + std::to_string(i) + ".mkv", Matroska());
  }
  for (const std::string& path : {work.Path(), work.Join("videos"), tools.Path(), tools.Join("bin"),
                                  tools.Join("bin/ffprobe")}) {
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
  }
  testing::RunOptions options;
  options.env = {{"PATH", tools.Join("bin")}};
  // A user of its own, not the runner test's: the process limit counts every
  // process of the user, and ctest may run both tests at once.
  auto listAt = [&](int limit) {
    testing::ProgramResult result = testing::RunProgram(
        prlimit,
        {"--nproc=" + std::to_string(limit) + ":" + std::to_string(limit), setpriv, "--reuid=54322",
         "--regid=54322", "--clear-groups", testing::SiblingProgram("tarvex"), "list", "--json",
         work.Join("videos")},
        options);
    e2e::Run run;
    run.result = result;
    run.out = parseLines(result.out);
    run.err = parseLines(result.err);
    return run;
  };
  // Below the limit that fits a tool run, each video gets its error line and
  // the run ends: a start refused for want of processes never waits for
  // itself, also where tarvex can start no thread beside its own.
  for (int limit = 1; limit <= 2; ++limit) {
    const e2e::Run run = listAt(limit);
    if (run.result.err.find("ermission denied") != std::string::npos) {
      GTEST_SKIP() << "another user cannot reach tarvex or the temporary folder " << work.Path();
    }
    EXPECT_EQ(run.result.status, 0) << "ulimit -u " << limit;
    EXPECT_EQ(run.err.size() + run.out.size(), static_cast<std::size_t>(kVideos))
        << "ulimit -u " << limit << ": " << run.result.err.substr(0, 500);
  }
  for (int limit = 3; limit <= 64; ++limit) {
    const e2e::Run run = listAt(limit);
    if (run.result.err.find("ermission denied") != std::string::npos) {
      GTEST_SKIP() << "another user cannot reach tarvex or the temporary folder " << work.Path();
    }
    if (run.out.empty()) {
      continue;
    }
    SCOPED_TRACE("ulimit -u " + std::to_string(limit));
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.out.size(), static_cast<std::size_t>(kVideos));
    return;
  }
  FAIL() << "no video was measured under any process limit up to 64";
}

}  // namespace
}  // namespace tarvex::e2e
