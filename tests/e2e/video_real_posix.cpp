// Real videos, made by ffmpeg at test time, measured by each real tool alone
// on the search path. Skipped where ffmpeg or a tool is not installed.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/exec/exec.hpp"
#include "e2e/run_helpers.hpp"
#include "stubtool/stub.hpp"

namespace tarvex::e2e {
namespace {

using nlohmann::json;
using testing::TempDir;

// One video to make and the size expected back. The size text goes to ffmpeg and the two numbers
// go to the checks, so they must agree. No two samples share a size, so a result credited to the
// wrong file shows up.
struct Sample {
  std::string name;
  std::string size;  // ffmpeg's WxH
  // Output options, placed between the input and the file name on ffmpeg's command line.
  std::vector<std::string> codec;
  std::int64_t width;
  std::int64_t height;
};

// Built on the first call and shared by reference afterwards. Each name has a single dot, which
// ExpectAllMeasured relies on to split stem from extension.
const std::vector<Sample>& Samples() {
  static const std::vector<Sample> samples = {
      {"clip.mp4", "160x96", {"-c:v", "mpeg4"}, 160, 96},
      {"clip.mov", "176x144", {"-c:v", "mpeg4"}, 176, 144},
      {"clip.mkv", "192x112", {"-c:v", "mpeg4"}, 192, 112},
      {"clip.webm", "208x128", {"-c:v", "libvpx"}, 208, 128},
      {"clip.avi", "224x160", {"-c:v", "mpeg4"}, 224, 160},
      {"clip.flv", "240x176", {"-c:v", "flv"}, 240, 176},
      {"clip.mpg", "256x192", {"-c:v", "mpeg1video"}, 256, 192},
      {"clip.wmv", "320x240", {"-c:v", "wmv2"}, 320, 240},
  };
  return samples;
}

class RealVideoTest : public ::testing::Test {
 protected:
  // Runs once for the suite, so the videos are encoded a single time and shared by the tests,
  // which only read them. Without ffmpeg it returns with videos_ still null, which SetUp takes as
  // the sign to skip.
  static void SetUpTestSuite() {
    auto ffmpeg = exec::LookPath("ffmpeg");
    if (!ffmpeg) {
      return;
    }
    videos_ = std::make_unique<TempDir>();
    for (const Sample& sample : Samples()) {
      std::vector<std::string> args = {
          "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=" + sample.size + ":rate=25",
          "-t", "0.2"};
      args.insert(args.end(), sample.codec.begin(), sample.codec.end());
      args.push_back(videos_->Join(sample.name));
      auto made = exec::Run({.program = *ffmpeg, .args = args});
      // A failed encode is recorded and the loop goes on, so one run names each format that ffmpeg
      // could not make.
      if (!made || made->exit_code != 0) {
        ADD_FAILURE() << "ffmpeg could not make " << sample.name << ": "
                      << (made ? made->err : made.error().Message());
      }
    }
    videos_->WriteFile("photo.png", Png(12, 10));
  }
  static void TearDownTestSuite() { videos_.reset(); }

  // A skip here keeps the test body from running, so the bodies and List may use videos_ without a
  // null check.
  void SetUp() override {
    if (!videos_) {
      GTEST_SKIP() << "ffmpeg is not installed";
    }
  }

  // A search path holding only a link to the real tool.
  static bool LinkTool(const TempDir& bin, const std::string& tool) {
    auto real = exec::LookPath(tool);
    if (!real) {
      return false;
    }
    // This overload throws on failure, for example when bin already has an entry of that name.
    std::filesystem::create_symlink(*real, bin.Join(tool));
    return true;
  }

  // Lines are keyed by file name, so their order does not matter, and two lines for one file count
  // once in the size check.
  static void ExpectAllMeasured(const e2e::Run& run) {
    EXPECT_EQ(run.result.err, "");
    std::map<std::string, json> by_name;
    for (const json& line : run.out) {
      by_name[line["msg"].get<std::string>()] = line;
    }
    // One more than the samples, for photo.png.
    ASSERT_EQ(by_name.size(), Samples().size() + 1) << run.result.out;
    for (const Sample& sample : Samples()) {
      SCOPED_TRACE(sample.name);
      const json& line = by_name[sample.name];
      EXPECT_EQ(line["width"], sample.width);
      EXPECT_EQ(line["height"], sample.height);
      // For clip.mp4 the stem is "clip" and the extension ".mp4", so the expected new path ends in
      // clip_160x96.mp4.
      std::string stem = sample.name.substr(0, sample.name.find('.'));
      std::string extension = sample.name.substr(sample.name.find('.'));
      EXPECT_EQ(line["new_path"], videos_->Join(stem + "_" + std::to_string(sample.width) + "x" +
                                                std::to_string(sample.height) + extension));
    }
    EXPECT_EQ(by_name["photo.png"]["width"], 12);
  }

  static e2e::Run List(const TempDir& bin) {
    testing::RunOptions options = inDir(videos_->Path());
    options.env = {{"PATH", bin.Path()}};
    return RunJSON("list", {}, options);
  }

  static inline std::unique_ptr<TempDir> videos_;
};

// Each round gets a new folder, so no link from an earlier round can answer. A missing tool counts
// as a failure here, and the remaining tools are still tried.
TEST_F(RealVideoTest, EachToolAloneMeasuresEveryFormat) {
  for (const std::string tool : {"ffprobe", "mediainfo", "exiftool"}) {
    SCOPED_TRACE(tool);
    TempDir bin;
    if (!LinkTool(bin, tool)) {
      ADD_FAILURE() << tool << " is not installed";
      continue;
    }
    ExpectAllMeasured(List(bin));
  }
}

TEST_F(RealVideoTest, FfprobeWinsOverTheOthers) {
  TempDir bin;
  if (!LinkTool(bin, "ffprobe")) {
    GTEST_SKIP() << "ffprobe is not installed";
  }
  // Stand-ins that would give other sizes, had they been asked.
  testing::InstallStub(bin, "", "mediainfo", {{"stdout", "1x1\n"}});
  testing::InstallStub(bin, "", "exiftool", {{"stdout", "2\n2\n"}});
  ExpectAllMeasured(List(bin));
}

// The real ffprobe inside a wrapper script whose clean-up sends TERM to its
// whole process group on its way out, as wrappers commonly do.
TEST_F(RealVideoTest, AWrapperThatKillsItsGroupOnItsWayOutMeasuresEveryFormat) {
  // The wrapper needs the path found here: on the test's search path the name ffprobe leads back
  // to the wrapper itself. Its exit trap first ignores TERM in the shell, so that the shell
  // outlives its own kill 0, which signals every process in its group. The run passes only if that
  // signal neither stops the caller nor spoils the output already printed.
  auto real = exec::LookPath("ffprobe");
  if (!real) {
    GTEST_SKIP() << "ffprobe is not installed";
  }
  TempDir bin;
  bin.WriteFile("ffprobe",
                "#!/bin/sh\ntrap 'trap \"\" TERM; kill 0' EXIT\n'" + *real + "' \"$@\"\n");
  // A script must carry the execute bit to be started as a program.
  ASSERT_EQ(::chmod(bin.Join("ffprobe").c_str(), 0755), 0);
  ExpectAllMeasured(List(bin));
}

}  // namespace
}  // namespace tarvex::e2e
