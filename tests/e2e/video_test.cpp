// Videos measured end to end through stand-in tools on a search path of the
// test's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/run_helpers.hpp"
#include "stubtool/stub.hpp"

namespace tarvex::e2e {
namespace {

using nlohmann::json;
using testing::InstallStub;
using testing::TempDir;

const std::string kNoTool =
    "install third-party executable (ffprobe|mediainfo|exiftool) to get video dimensions";

class VideoE2eTest : public ::testing::Test {
 protected:
  // The bin folder is made even for tests that install nothing, so the search path names a real
  // but empty folder.
  VideoE2eTest() {
    work.MakeDir("videos");
    tools.MakeDir("bin");
  }

  void Tool(const std::string& name, const testing::StubScript& script) {
    InstallStub(tools, "bin", name, script);
  }

  // tarvex list --json on the videos folder, with only our tools to find.
  e2e::Run List() {
    testing::RunOptions options = inDir(work.Join("videos"));
    options.env = {{"PATH", tools.Join("bin")}};
    return RunJSON("list", {}, options);
  }

  std::string Video(const std::string& name) { return work.Join("videos/" + name); }

  // Lets a test index the lines without depending on the order in which the files were finished.
  static void SortByPath(std::vector<json>& lines) {
    std::sort(lines.begin(), lines.end(),
              [](const json& a, const json& b) { return a["path"] < b["path"]; });
  }

  TempDir work;
  TempDir tools;
};

TEST_F(VideoE2eTest, NoToolAtAllFailsEachVideoOnceAndStillMeasuresImages) {
  work.WriteFile("videos/a.mkv", Matroska());
  work.WriteFile("videos/b.mp4", Mp4());
  work.WriteFile("videos/photo.png", Png(32, 16));

  e2e::Run run = List();
  // Two lines for two videos: the missing tool is reported once for each file, not once for each
  // of the three names tried.
  ASSERT_EQ(run.err.size(), 2U) << run.result.err;
  SortByPath(run.err);
  EXPECT_EQ(run.err[0]["path"], Video("a.mkv"));
  EXPECT_EQ(run.err[1]["path"], Video("b.mp4"));
  for (const json& line : run.err) {
    EXPECT_EQ(line["level"], "error");
    EXPECT_EQ(line["msg"], kNoTool);
    EXPECT_EQ(line["command"], "list");
  }
  // The PNG is measured without any outside tool, so it succeeds in the same run.
  ASSERT_EQ(run.out.size(), 1U) << run.result.out;
  EXPECT_EQ(run.out[0]["msg"], "photo.png");
  EXPECT_EQ(run.out[0]["width"], 32);
  EXPECT_EQ(run.out[0]["height"], 16);
}

TEST_F(VideoE2eTest, MeasuresVideosWithTheFirstToolFound) {
  Tool("ffprobe", {{"stdout", "streams_stream_0_width=1920\r\nstreams_stream_0_height=1080\r\n"}});
  Tool("mediainfo", {{"stdout", "2x2\n"}});
  Tool("exiftool", {{"stdout", "3\n3\n"}});
  work.WriteFile("videos/holiday.mkv", Matroska());
  work.WriteFile("videos/party.mp4", Mp4());

  e2e::Run run = List();
  EXPECT_EQ(run.result.err, "");
  ASSERT_EQ(run.out.size(), 2U) << run.result.out;
  SortByPath(run.out);
  EXPECT_EQ(run.out[0]["msg"], "holiday.mkv");
  EXPECT_EQ(run.out[0]["width"], 1920);
  EXPECT_EQ(run.out[0]["height"], 1080);
  EXPECT_EQ(run.out[0]["new_path"], Video("holiday_1920x1080.mkv"));
  EXPECT_EQ(run.out[1]["new_path"], Video("party_1920x1080.mp4"));
}

TEST_F(VideoE2eTest, ExiftoolAloneIsUsed) {
  // The width is on the first line and the height on the second, so this reads as 1080x1920. A
  // portrait size would expose the two being swapped.
  Tool("exiftool", {{"stdout", "1080\n1920\n"}});
  work.WriteFile("videos/portrait.mkv", Matroska());
  e2e::Run run = List();
  ASSERT_EQ(run.out.size(), 1U) << run.result.out << run.result.err;
  EXPECT_EQ(run.out[0]["new_path"], Video("portrait_1080x1920.mkv"));
}

TEST_F(VideoE2eTest, ThePathArrivesAsOneArgument) {
  std::string record = tools.Join("arguments.txt");
  Tool("mediainfo", {{"stdout", "640x480\n"}, {"record", record}});
  // Holds spaces, quotes, parentheses and multi-byte UTF-8 letters, all of which must arrive byte
  // for byte.
  const std::string name = "my clip \xc3\xbc \xe6\x97\xa5\xe6\x9c\xac 'x' (1).mkv";
  work.WriteFile("videos/" + name, Matroska());

  e2e::Run run = List();
  ASSERT_EQ(run.out.size(), 1U) << run.result.out << run.result.err;
  EXPECT_EQ(run.out[0]["msg"], name);
  // The doubled backslash is a literal backslash and n, passed on for mediainfo to interpret. The
  // line feed after it is the recorder's, ending the first argument.
  EXPECT_EQ(tools.ReadFile("arguments.txt"),
            "--Inform=Video;%Width%x%Height%\\n\n" + Video(name) + "\n");
}

TEST_F(VideoE2eTest, ToolFailuresBecomeErrorLines) {
  // The output alone would parse as 1x1, so this shows that a non-zero exit status discards even a
  // well-formed size.
  Tool("ffprobe", {{"stdout", "streams_stream_0_width=1\nstreams_stream_0_height=1\n"},
                   {"stderr", "something went wrong\n"},
                   {"exit", "1"}});
  work.WriteFile("videos/a.mkv", Matroska());
  e2e::Run run = List();
  EXPECT_TRUE(run.out.empty()) << run.result.out;
  ASSERT_EQ(run.err.size(), 1U) << run.result.err;
  EXPECT_EQ(run.err[0]["msg"], "exit status 1");
  EXPECT_EQ(run.err[0]["path"], Video("a.mkv"));
  // The tool's own error output is never shown.
  EXPECT_EQ(run.result.err.find("something went wrong"), std::string::npos);
}

// The text that would not parse is quoted in the error, and the image beside the video is still
// measured.
TEST_F(VideoE2eTest, BadOutputsFailTheirFileOnly) {
  Tool("exiftool", {{"stdout", "abc\n"}});
  work.WriteFile("videos/a.mkv", Matroska());
  work.WriteFile("videos/photo.png", Png(8, 8));
  e2e::Run run = List();
  ASSERT_EQ(run.err.size(), 1U) << run.result.err;
  EXPECT_EQ(run.err[0]["msg"], "parsing \"abc\": invalid syntax");
  ASSERT_EQ(run.out.size(), 1U);
  EXPECT_EQ(run.out[0]["msg"], "photo.png");
}

// A single number is taken as the width, leaving no height. Both files fail with that message, yet
// the run itself still exits with 0.
TEST_F(VideoE2eTest, OutputLackingTheHeightFailsTheFileOnly) {
  Tool("exiftool", {{"stdout", "1920"}});
  work.WriteFile("videos/a.mkv", Matroska());
  work.WriteFile("videos/b.mkv", Matroska());
  e2e::Run run = List();
  EXPECT_EQ(run.result.status, 0);
  ASSERT_EQ(run.err.size(), 2U) << run.result.err;
  for (const json& line : run.err) {
    EXPECT_EQ(line["msg"], "exiftool: output lacks the height");
  }
}

TEST_F(VideoE2eTest, AToolPastTheDeadlineIsKilled) {
  Tool("ffprobe", {{"stdout", "streams_stream_0_width=1\nstreams_stream_0_height=1\n"},
                   {"grandchild", "60000"},
                   {"sleep_ms", "60000"}});
  work.WriteFile("videos/a.mkv", Matroska());
  work.WriteFile("videos/b.mp4", Mp4());
  e2e::Run run = List();
  ASSERT_EQ(run.err.size(), 2U) << run.result.err;
  for (const json& line : run.err) {
    EXPECT_EQ(line["msg"], "context deadline exceeded");
  }
}

// With sixteen videos and one tool, a lost or doubled line changes the count, and output mixed up
// between runs would break the sizes.
TEST_F(VideoE2eTest, ManyVideosAtOnce) {
  Tool("ffprobe", {{"stdout", "streams_stream_0_width=320\nstreams_stream_0_height=240\n"}});
  for (int i = 0; i < 16; ++i) {
    work.WriteFile("videos/v" + std::to_string(i) + ".mkv", Matroska());
  }
  e2e::Run run = List();
  EXPECT_EQ(run.result.err, "");
  ASSERT_EQ(run.out.size(), 16U);
  for (const json& line : run.out) {
    EXPECT_EQ(line["width"], 320);
    EXPECT_EQ(line["height"], 240);
  }
}

}  // namespace
}  // namespace tarvex::e2e
