// Videos measured through a stand-in tool on a search path of our own.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "detector/detector.hpp"
#include "filesystem/filesystem.hpp"
#include "stubtool/stub.hpp"
#include "support/tempdir.hpp"

namespace tarvex::detector {
namespace {

using testing::InstallStub;
using testing::StubScript;

// Order matters here: with all three present the first is used, then the second. kNoTool spells
// the same names joined by "|", so the two change together.
const std::vector<std::string> kTools = {"ffprobe", "mediainfo", "exiftool"};
const std::string kNoTool =
    "install third-party executable (ffprobe|mediainfo|exiftool) to get video dimensions";

// What a measurement gave, in one comparable text.
std::string Outcome(const Result<dimensions::Dimensions>& result) {
  // A failure becomes text too, so one EXPECT_EQ can compare a size or an error message, and a
  // mismatch prints both sides readably.
  if (!result) {
    return "error: " + result.error().Message();
  }
  return result->GetWidthAsString() + "x" + result->GetHeightAsString();
}

// Fixture whose search path is one folder of its own, empty at first, so a tool installed on the
// machine cannot answer for a stub. Tests put stubs in, make a detector and compare its Outcome
// text.
class VideoTest : public ::testing::Test {
 protected:
  VideoTest() : path_("PATH", dir_.Join("bin")) {
    dir_.MakeDir("bin");
    // An EBML header: Matroska or WebM by its first four bytes.
    std::string head("\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01", 9);
    // The blanks and non-ASCII letters in the name check that the path reaches the tool as one
    // unbroken argument.
    dir_.WriteFile("clip with blank ü 日本.mkv", head + std::string(300, '\0'));
    video_ = dir_.Join("clip with blank ü 日本.mkv");
  }

  // Stubs add up within a test: a second call with another name leaves the first tool in place.
  void Tool(const std::string& name, StubScript script) { InstallStub(dir_, "bin", name, script); }

  // Gives a fresh detector on each call. That matters because a detector keeps its choice of tool,
  // so a test that installs a stub afterwards needs a new one to see it.
  std::shared_ptr<Detector> NewDetector(
      std::vector<std::string> binaries = kTools,
      std::chrono::milliseconds toolDeadline = Detector::kToolDeadline) {
    return detector::New(filesystem::New(), std::move(binaries), toolDeadline);
  }

  // For tests that ask one detector several times or from several threads.
  std::string Measure(const std::shared_ptr<Detector>& detector) {
    return Outcome(detector->GetDimensions(video_));
  }
  std::string Measure() { return Measure(NewDetector()); }

  // Measures with only this tool, printing out, on the search path.
  std::string MeasureWith(const std::string& tool, const std::string& out) {
    testing::TempDir bin;
    // Declared after bin, so it is destroyed before the folder it names.
    testing::ScopedEnv path("PATH", bin.Path());
    InstallStub(bin, "", tool, {{"stdout", out}});
    // The detector is made here, once the stub and the search path are in place.
    return Measure();
  }

  // Must stay above path_: members are initialised in the order of declaration, and path_ takes
  // its value from dir_.
  testing::TempDir dir_;
  testing::ScopedEnv path_;
  std::string video_;
};

// One stub run: name labels the trace, out is what the tool prints, want is the expected Outcome
// text.
struct Case {
  std::string name;
  std::string tool;
  std::string out;
  std::string want;
};

// The ffprobe label is cut out of the middle of a line too: "1streams_stream_0_width=2" leaves
// "12" and "3streams_stream_0_height=4" leaves "34", hence 12x34. Lines are taken by position, so
// swapped ones fail on the first, whose height label stays. Carriage returns are dropped: "19\r20"
// is 1920.
TEST_F(VideoTest, ReadsEachToolsOutput) {
  const std::vector<Case> cases = {
      {"ffprobe lines ended by CR LF", "ffprobe",
       "streams_stream_0_width=1920\r\nstreams_stream_0_height=1080\r\n", "1920x1080"},
      {"ffprobe prefix removed wherever it stands", "ffprobe",
       "1streams_stream_0_width=2\nstreams_stream_0_height=3streams_stream_0_height=4", "12x34"},
      {"ffprobe lines in the other order", "ffprobe",
       "streams_stream_0_height=1080\nstreams_stream_0_width=1920\n",
       "error: parsing \"streams_stream_0_height=1080\": invalid syntax"},
      {"ffprobe carriage returns anywhere", "ffprobe", "19\r20\n10\r80", "1920x1080"},
      {"mediainfo", "mediainfo", "1920x1080\n", "1920x1080"},
      {"mediainfo pieces after the second ignored", "mediainfo", "1280x720xjunk\nmore", "1280x720"},
      {"mediainfo second line ignored", "mediainfo", "640x480\n1x1\n", "640x480"},
      {"mediainfo: two video streams, the first one's size", "mediainfo", "320x240\n640x360\n\n",
       "320x240"},
      {"exiftool lines taken in order", "exiftool", "1080\n1920\n", "1080x1920"},
      {"exiftool signs", "exiftool", "+1920\n-1080", "1920x-1080"},
      {"exiftool extremes", "exiftool", "9223372036854775807\n-9223372036854775808\n",
       "9223372036854775807x-9223372036854775808"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // MeasureWith gives each case a folder with one tool, so even exiftool, last in preference, is
    // the one that runs.
    EXPECT_EQ(MeasureWith(c.tool, c.out), c.want);
  }
}

// The width is parsed before a height is looked for, so empty output fails on the empty number and
// not on a missing height, and "x\ny" names x. Numbers are signed 64-bit: 9223372036854775807
// passes in the test above, one more is out of range.
TEST_F(VideoTest, NumbersFailWithTheQuotedTextAndTheReason) {
  const std::vector<Case> cases = {
      {"abc", "exiftool", "abc\n1080\n", "error: parsing \"abc\": invalid syntax"},
      {"empty exiftool output", "exiftool", "", "error: parsing \"\": invalid syntax"},
      {"empty mediainfo output", "mediainfo", "", "error: parsing \"\": invalid syntax"},
      {"empty ffprobe output", "ffprobe", "", "error: parsing \"\": invalid syntax"},
      {"a blank", "exiftool", " 1920\n1080", "error: parsing \" 1920\": invalid syntax"},
      {"a unit", "exiftool", "1920 px\n1080", "error: parsing \"1920 px\": invalid syntax"},
      {"a sign alone", "exiftool", "-\n1080", "error: parsing \"-\": invalid syntax"},
      {"a bad height after a good width", "exiftool", "1920\nabc",
       "error: parsing \"abc\": invalid syntax"},
      {"width fails first", "exiftool", "x\ny", "error: parsing \"x\": invalid syntax"},
      {"too large", "exiftool", "99999999999999999999\n1",
       "error: parsing \"99999999999999999999\": value out of range"},
      {"one past the largest", "exiftool", "9223372036854775808\n1",
       "error: parsing \"9223372036854775808\": value out of range"},
      {"escapes", "exiftool", "a\"b\\c\td\x01\xff\n1",
       "error: parsing \"a\\\"b\\\\c\\td\\x01\\xff\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MeasureWith(c.tool, c.out), c.want);
  }
}

// However much a tool prints on one line, the error quotes its first 128
// bytes, never half a UTF-8 sequence.
TEST_F(VideoTest, ErrorsQuoteOnlyAPrefixOfLongOutput) {
  std::string e_acute = "\xc3\xa9";
  std::string accents;
  for (int i = 0; i < 100; ++i) {
    accents += e_acute;
  }
  std::string accents_kept;
  // "a" and 63 accents make 1 + 63 * 2 = 127 bytes. The 64th accent would take bytes 128 and 129,
  // so the cut falls back to 127.
  for (int i = 0; i < 63; ++i) {
    accents_kept += e_acute;
  }
  // At exactly 128 bytes the text is quoted whole; from 129 on, "..." follows the closing quote to
  // show the cut.
  const std::vector<Case> cases = {
      {"5 MB without a line feed", "mediainfo", std::string(5000000, 'y'),
       "error: parsing \"" + std::string(128, 'y') + "\"...: invalid syntax"},
      {"exactly 128 bytes", "exiftool", std::string(127, 'a') + "z\n1",
       "error: parsing \"" + std::string(127, 'a') + "z\": invalid syntax"},
      {"129 bytes", "exiftool", std::string(128, 'a') + "z\n1",
       "error: parsing \"" + std::string(128, 'a') + "\"...: invalid syntax"},
      {"cut before a two-byte sequence", "exiftool", "a" + accents + "\n1",
       "error: parsing \"a" + accents_kept + "\"...: invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = MeasureWith(c.tool, c.out);
    EXPECT_EQ(got, c.want);
  }
}

// Output without a second value is one file's failure, not a crash.
TEST_F(VideoTest, OutputLackingTheHeightFailsTheFile) {
  // The width is good in these cases, so parsing gets as far as the missing second value. The
  // message then names the tool.
  const std::vector<Case> cases = {
      {"ffprobe without a line feed", "ffprobe", "streams_stream_0_width=1920",
       "error: ffprobe: output lacks the height"},
      {"exiftool with a single line", "exiftool", "1920",
       "error: exiftool: output lacks the height"},
      {"mediainfo without an x", "mediainfo", "1920\n",
       "error: mediainfo: output lacks the height"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MeasureWith(c.tool, c.out), c.want);
  }
}

TEST_F(VideoTest, EachToolGetsItsArgumentsAndThePathLast) {
  // In the mediainfo argument "\\n" is a backslash and an n, left for the tool to interpret, not a
  // line feed.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"ffprobe",
       {"-v", "quiet", "-of", "flat=s=_", "-select_streams", "v:0", "-show_entries",
        "stream=height,width"}},
      {"mediainfo", {"--Inform=Video;%Width%x%Height%\\n"}},
      {"exiftool", {"-s", "-s", "-s", "-ImageWidth", "-ImageHeight"}},
  };
  for (const auto& [tool, args] : cases) {
    SCOPED_TRACE(tool);
    testing::TempDir bin;
    testing::ScopedEnv path("PATH", bin.Path());
    std::string record = bin.Join("arguments.txt");
    // The stub records its arguments one to a line. Its exit status 1 makes the measurement fail
    // whatever was printed, so the check does not hang on parsing.
    InstallStub(bin, "", tool, {{"stdout", "1x2\n3\n"}, {"record", record}, {"exit", "1"}});
    EXPECT_EQ(Measure(), "error: exit status 1");
    std::string expected;
    for (const auto& arg : args) {
      expected += arg + "\n";
    }
    expected += video_ + "\n";
    EXPECT_EQ(bin.ReadFile("arguments.txt"), expected);
  }
}

TEST_F(VideoTest, ToolFailuresPassThrough) {
  // A good size on the output does not outweigh a failed exit, and the text on the error stream
  // does not enter the message.
  Tool("exiftool", {{"stdout", "1920\n1080\n"}, {"stderr", "warning"}, {"exit", "1"}});
  EXPECT_EQ(Measure(), "error: exit status 1");

  // The real five seconds are waited for end to end (VideoE2eTest); here a
  // shorter deadline does the same.
  Tool("ffprobe",
       {{"stdout", "streams_stream_0_width=1\nstreams_stream_0_height=2\n"}, {"sleep_ms", "8000"}});
  // The stub sleeps 8000 ms against a deadline of 300 ms. ffprobe comes before the exiftool stub
  // still in the folder, so it is the one run.
  EXPECT_EQ(Measure(NewDetector(kTools, std::chrono::milliseconds(300))),
            "error: context deadline exceeded");
}

TEST_F(VideoTest, NoToolAtAll) {
  auto detector = NewDetector();
  EXPECT_EQ(Measure(detector), "error: " + kNoTool);
  // The search is made once per run: a tool installed later is not seen.
  Tool("ffprobe", {{"stdout", "1\n2\n"}});
  EXPECT_EQ(Measure(detector), "error: " + kNoTool);
  // A new detector searches again and finds ffprobe. Bare numbers without labels are accepted as
  // well.
  EXPECT_EQ(Measure(NewDetector()), "1x2");

  // ffprobe is installed by now but not among the names given, so it does not count, and the
  // message lists just the given names.
  EXPECT_EQ(Measure(NewDetector({"mediainfo"})),
            "error: install third-party executable (mediainfo) to get video dimensions");
}

TEST_F(VideoTest, TheFirstToolFoundInTheOrderOfPreferenceIsUsed) {
  // Tools are installed from the least to the most preferred, each printing its own size, so the
  // size tells which one ran.
  Tool("exiftool", {{"stdout", "3\n3\n"}});
  EXPECT_EQ(Measure(), "3x3");
  Tool("mediainfo", {{"stdout", "2x2\n"}});
  EXPECT_EQ(Measure(), "2x2");
  Tool("ffprobe", {{"stdout", "1\n1\n"}});
  EXPECT_EQ(Measure(), "1x1");
}

// A tool reachable only through a relative entry of the search path or the
// working directory does not count.
TEST_F(VideoTest, RelativeSearchPathEntriesDoNotCount) {
  Tool("ffprobe", {{"stdout", "1\n1\n"}});
  testing::ScopedEnv path("PATH", std::string("bin") + testing::kPathListSeparator + ".");
  // The working directory belongs to the whole process, so it is put back before the check. While
  // it is bin, the entry "." leads straight to the stub.
  auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(testing::U8Path(dir_.Join("bin")));
  std::string got = Measure();
  std::filesystem::current_path(old_cwd);
  EXPECT_EQ(got, "error: " + kNoTool);
}

TEST_F(VideoTest, AToolGoneAfterTheChoiceFailsByName) {
  Tool("ffprobe", {{"stdout", "1\n1\n"}});
  auto detector = NewDetector();
  EXPECT_EQ(Measure(detector), "1x1");
  // The detector has made its choice by now. A second search would end in kNoTool, which lacks the
  // folder's path, so finding that path below shows that the old choice was kept.
  std::filesystem::remove_all(testing::U8Path(dir_.Join("bin")));
  std::string got = Measure(detector);
  EXPECT_EQ(got.rfind("error: ", 0), 0U) << got;
  EXPECT_NE(got.find(dir_.Join("bin")), std::string::npos) << got;
}

TEST_F(VideoTest, ManyTasksAtOnceShareOneChoice) {
  Tool("mediainfo", {{"stdout", "640x480\n"}});
  auto detector = NewDetector();
  std::vector<std::string> got(12);
  std::vector<std::thread> tasks;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // i is captured by value because the loop goes on changing it. Each thread writes its own
    // element of got, which is not resized meanwhile, so no lock is needed.
    tasks.emplace_back([&, i] { got[i] = Measure(detector); });
  }
  for (auto& task : tasks) {
    task.join();
  }
  for (const auto& one : got) {
    EXPECT_EQ(one, "640x480");
  }
}

}  // namespace
}  // namespace tarvex::detector
