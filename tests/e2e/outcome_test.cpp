// Outcomes that must not depend on chance or on what a header or a tool
// claims: files that two classification tests accept, and sizes of nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "detector/fixtures.hpp"
#include "e2e/run_helpers.hpp"
#include "stubtool/stub.hpp"

namespace tarvex::e2e {
namespace {

using nlohmann::json;
using testing::TempDir;
namespace fx = testing::fixtures;

std::string Text(const fx::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A JPEG whose APP1 segment puts "matroska" at byte 31, where the Matroska
// test looks for its document type.
std::string JpegWithMatroskaAt31() {
  fx::Bytes payload = fx::Of("exif-like padding of 25 bmatroska");
  std::string jpeg = Text(fx::Jpeg({.width = 64, .height = 48, .app1 = {payload}}));
  EXPECT_EQ(jpeg.substr(31, 8), "matroska");
  return jpeg;
}

// The output lines of a list run with their time stamps left out.
std::vector<json> Untimed(const std::vector<json>& lines) {
  std::vector<json> out = lines;
  for (json& line : out) {
    line.erase("time");
  }
  return out;
}

TEST(OutcomeE2eTest, FilesThatTwoTestsAcceptComeOutTheSameOnEveryRun) {
  TempDir dir;
  dir.WriteFile("raw.cr2", Text(fx::Cr2(160, 120)));
  dir.WriteFile("both.jpg", JpegWithMatroskaAt31());
  // No tool on the search path: a file sent to the video tool would fail.
  testing::RunOptions options = inDir(dir.Path());
  options.env = {{"PATH", dir.Join("no-tools")}};

  const e2e::Run first = RunJSON("list", {}, options);
  EXPECT_EQ(first.result.err, "");
  ASSERT_EQ(first.out.size(), 2U) << first.result.out;
  const std::vector<json> expected = Untimed(first.out);
  std::vector<std::string> sizes;
  for (const json& line : expected) {
    sizes.push_back(line["msg"].get<std::string>() + " " + line["width"].dump() + "x" +
                    line["height"].dump());
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::string>{"both.jpg 64x48", "raw.cr2 160x120"}));

  for (int i = 1; i < 50; ++i) {
    const e2e::Run run = RunJSON("list", {}, options);
    std::vector<json> lines = Untimed(run.out);
    std::sort(lines.begin(), lines.end(),
              [](const json& a, const json& b) { return a["msg"] < b["msg"]; });
    std::vector<json> want = expected;
    std::sort(want.begin(), want.end(),
              [](const json& a, const json& b) { return a["msg"] < b["msg"]; });
    ASSERT_EQ(lines, want) << "run " << i;
    ASSERT_EQ(run.result.err, "") << "run " << i;
  }
}

TEST(OutcomeE2eTest, ASizeOfNothingIsAnErrorAndNothingIsRenamed) {
  TempDir dir;
  // A TIFF without its size tags measures 0 by 0.
  dir.WriteFile("photos/blank.tif",
                Text(fx::TiffStructure(true, {{258, 3, 8}, {259, 3, 1}, {262, 3, 1}})));
  // Tools that report 0 and a negative width.
  dir.MakeDir("bin");
  testing::InstallStub(dir, "bin", "ffprobe",
                       {{"stdout", "streams_stream_0_width=0\nstreams_stream_0_height=0\n"}});
  const std::string mkv = std::string("\x1a\x45\xdf\xa3", 4) + std::string(300, '\0');
  dir.WriteFile("photos/zero.mkv", mkv);

  TempDir other;
  other.MakeDir("bin");
  testing::InstallStub(other, "bin", "mediainfo", {{"stdout", "-5x3\n"}});
  other.WriteFile("negative.mkv", mkv);

  struct Case {
    const TempDir& dir;
    std::string folder;
    std::string file;
    std::int64_t width;
    std::int64_t height;
  };
  const Case cases[] = {
      {dir, "photos", "blank.tif", 0, 0},
      {dir, "photos", "zero.mkv", 0, 0},
      {other, "", "negative.mkv", -5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testing::RunOptions options;
    options.env = {{"PATH", c.dir.Join("bin")}};
    const std::string path = c.dir.Join(c.folder.empty() ? c.file : c.folder + "/" + c.file);
    for (const char* command : {"list", "move", "copy"}) {
      const e2e::Run run = RunJSON(command, {path}, options);
      EXPECT_TRUE(run.out.empty()) << run.result.out;
      ASSERT_EQ(run.err.size(), 1U) << run.result.err;
      const json& line = run.err[0];
      EXPECT_EQ(line["msg"],
                "invalid dimensions " + std::to_string(c.width) + "x" + std::to_string(c.height));
      EXPECT_EQ(line["width"], c.width);
      EXPECT_EQ(line["height"], c.height);
      EXPECT_EQ(line["path"], path);
      EXPECT_FALSE(line.contains("new_path"));
    }
  }
  EXPECT_EQ(dir.Tree("photos"), (std::vector<std::string>{"blank.tif", "zero.mkv"}));
  EXPECT_TRUE(other.Exists("negative.mkv"));
  EXPECT_EQ(other.Tree().size(), 4U);  // bin/, the stub, its script and the video
}

}  // namespace
}  // namespace tarvex::e2e
