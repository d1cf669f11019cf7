// A video with two video streams, made by ffmpeg at test time and measured by
// the real mediainfo alone: the first stream's size. Skipped where ffmpeg or
// mediainfo is not installed.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/exec/exec.hpp"
#include "e2e/run_helpers.hpp"

namespace tarvex::e2e {
namespace {

using testing::TempDir;

// The two inputs have different sizes, 320x240 for input 0 and 640x360 for input 1, so the size
// that comes back tells which stream was read.
TEST(RealMediainfoTest, TwoVideoStreamsGiveTheFirstStreamsSize) {
  auto ffmpeg = exec::LookPath("ffmpeg");
  auto mediainfo = exec::LookPath("mediainfo");
  if (!ffmpeg || !mediainfo) {
    GTEST_SKIP() << "ffmpeg or mediainfo is not installed";
  }
  TempDir work;
  work.MakeDir("videos");
  // The order of the -map options sets the order of the streams in the output. In swapped.mkv the
  // 640x360 stream comes first, so choosing the smaller stream each time would pass the other two
  // files and fail this one.
  const std::vector<std::pair<std::string, std::vector<std::string>>> videos = {
      {"two.mkv", {"-map", "0", "-map", "1"}},
      {"two.mp4", {"-map", "0", "-map", "1"}},
      {"swapped.mkv", {"-map", "1", "-map", "0"}},
  };
  for (const auto& [name, maps] : videos) {
    std::vector<std::string> args = {"-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc=size=320x240:rate=25:d=0.2",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc=size=640x360:rate=25:d=0.2"};
    // The maps apply to the output, so they have to come after both inputs and before the output's
    // name.
    args.insert(args.end(), maps.begin(), maps.end());
    args.insert(args.end(), {"-c:v", "mpeg4", work.Join("videos/" + name)});
    auto made = exec::Run({.program = *ffmpeg, .args = args});
    ASSERT_TRUE(made && made->exit_code == 0)
        << "ffmpeg could not make " << name << ": " << (made ? made->err : made.error().Message());
  }
  TempDir bin;
  // The search path below is this folder alone, so an ffprobe installed beside the real mediainfo
  // cannot answer in its place.
  std::filesystem::create_symlink(*mediainfo, bin.Join("mediainfo"));

  testing::RunOptions options = inDir(work.Join("videos"));
  options.env = {{"PATH", bin.Path()}};
  e2e::Run run = RunJSON("list", {}, options);
  EXPECT_EQ(run.result.err, "");
  // Checked before the loop, which would pass without testing anything if no line came out.
  ASSERT_EQ(run.out.size(), videos.size()) << run.result.out;
  for (const auto& line : run.out) {
    SCOPED_TRACE(line.dump());
    bool swapped = line["msg"] == "swapped.mkv";
    EXPECT_EQ(line["width"], swapped ? 640 : 320);
    EXPECT_EQ(line["height"], swapped ? 360 : 240);
  }
}

}  // namespace
}  // namespace tarvex::e2e
