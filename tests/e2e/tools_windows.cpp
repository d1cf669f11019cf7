// Windows: a video tool found as a batch file is never run, since cmd.exe
// would read the video's name as shell text; an .exe beside it is used; a
// video in a folder whose name ends in a dot reaches the tool in the form
// that names it.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/text/wide.hpp"
#include "e2e/run_helpers.hpp"
#include "stubtool/stub.hpp"

namespace tarvex::e2e {
namespace {

using nlohmann::json;
using testing::InstallStub;
using testing::TempDir;

const std::string kNoTool =
    "install third-party executable (ffprobe|mediainfo|exiftool) to get video dimensions";

// Names that cmd.exe would turn into commands, variables and escapes.
const std::vector<std::string> kVideos = {"a&mkdir PWNED&b.mkv", "%OS%.mkv", "x^y.mkv"};

class BatchToolE2eTest : public ::testing::Test {
 protected:
  BatchToolE2eTest() {
    for (const std::string& name : kVideos) {
      work.WriteFile("videos/" + name, Matroska());
    }
    // Were it run, each batch file would leave a mark and print a size.
    const std::string mark = tools.Join("ran.txt");
    for (const char* tool : {"ffprobe", "mediainfo", "exiftool"}) {
      for (const char* extension : {".bat", ".cmd"}) {
        tools.WriteFile(std::string("bin/") + tool + extension,
                        "@echo %* >> \"" + mark + "\"\r\n@echo 1\r\n@echo 1\r\n");
      }
    }
  }

  e2e::Run List(const std::string& pathext) {
    testing::RunOptions options = inDir(work.Join("videos"));
    options.env = {{"PATH", tools.Join("bin")}, {"PATHEXT", pathext}};
    return RunJSON("list", {}, options);
  }

  // Nothing but the videos in their folder, no mark of a batch file run.
  void ExpectNothingRan() {
    std::vector<std::string> names = kVideos;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(work.Tree("videos"), names);
    EXPECT_FALSE(work.Exists("PWNED"));
    EXPECT_FALSE(tools.Exists("ran.txt"));
  }

  TempDir work;
  TempDir tools;
};

TEST_F(BatchToolE2eTest, OnlyBatchFilesOnThePathCountAsNoTool) {
  for (const char* pathext : {".COM;.EXE;.BAT;.CMD", ".BAT;.CMD;.EXE;.COM"}) {
    SCOPED_TRACE(pathext);
    e2e::Run run = List(pathext);
    EXPECT_EQ(run.result.out, "");
    ASSERT_EQ(run.err.size(), kVideos.size()) << run.result.err;
    for (const json& line : run.err) {
      EXPECT_EQ(line["msg"], kNoTool);
    }
    ExpectNothingRan();
  }
}

TEST_F(BatchToolE2eTest, AnExeBesideTheBatchFileIsUsedWithThePathUnchanged) {
  InstallStub(tools, "bin", "ffprobe",
              {{"stdout", "streams_stream_0_width=7\nstreams_stream_0_height=5\n"},
               {"record", tools.Join("arguments.txt")}});
  e2e::Run run = List(".BAT;.CMD;.EXE;.COM");
  EXPECT_EQ(run.result.err, "");
  ASSERT_EQ(run.out.size(), kVideos.size()) << run.result.out;
  for (const json& line : run.out) {
    EXPECT_EQ(line["width"], 7);
    EXPECT_EQ(line["height"], 5);
  }
  // The stub records only the last run's arguments: one of the names, whole.
  std::string recorded = tools.ReadFile("arguments.txt");
  bool one_whole = std::any_of(kVideos.begin(), kVideos.end(), [&](const std::string& name) {
    return recorded.find("\n" + work.Join("videos/" + name) + "\n") != std::string::npos;
  });
  EXPECT_TRUE(one_whole) << recorded;
  ExpectNothingRan();
}

// The search goes on past the batch files to the next tool.
TEST_F(BatchToolE2eTest, ABatchFileMakesWayForTheNextTool) {
  InstallStub(tools, "bin", "mediainfo", {{"stdout", "9x8\n"}});
  e2e::Run run = List(".BAT;.CMD;.EXE;.COM");
  EXPECT_EQ(run.result.err, "");
  ASSERT_EQ(run.out.size(), kVideos.size()) << run.result.out;
  for (const json& line : run.out) {
    EXPECT_EQ(line["width"], 9);
    EXPECT_EQ(line["height"], 8);
  }
  ExpectNothingRan();
}

// The tool opens what it is given in the plain form, which would drop the
// dot of "trail." and read "trail\\v.mkv": it gets the "\\?\" form, and the
// line names the video as found.
TEST(ToolPathWindowsTest, AVideoInAFolderEndingInADotReachesTheToolInTheFormThatNamesIt) {
  TempDir work;
  TempDir tools;
  const std::string verbatim = "\\\\?\\" + work.Path();
  for (const char* folder : {"\\trail.", "\\trail"}) {
    ASSERT_TRUE(CreateDirectoryW(text::Widen(verbatim + folder).c_str(), nullptr)) << folder;
    HANDLE h = CreateFileW(text::Widen(verbatim + folder + "\\v.mkv").c_str(), GENERIC_WRITE, 0,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << folder;
    const std::string bytes = Matroska();
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
  }
  InstallStub(tools, "bin", "ffprobe",
              {{"stdout", "streams_stream_0_width=7\nstreams_stream_0_height=5\n"},
               {"record", tools.Join("arguments.txt")}});
  testing::RunOptions options;
  options.env = {{"PATH", tools.Join("bin")}};
  const std::string folder = work.Path() + "\\trail.";
  e2e::Run run = RunJSON("list", {folder}, options);
  EXPECT_EQ(run.result.err, "");
  ASSERT_EQ(run.out.size(), 1U) << run.result.out;
  EXPECT_EQ(run.out[0]["path"], folder + "\\v.mkv");
  const std::string recorded = tools.ReadFile("arguments.txt");
  EXPECT_NE(recorded.find("\n" + verbatim + "\\trail.\\v.mkv\n"), std::string::npos) << recorded;
  for (const char* made : {"\\trail.\\v.mkv", "\\trail\\v.mkv", "\\trail.", "\\trail"}) {
    const std::wstring wide = text::Widen(verbatim + made);
    EXPECT_TRUE(DeleteFileW(wide.c_str()) || RemoveDirectoryW(wide.c_str())) << made;
  }
}

}  // namespace
}  // namespace tarvex::e2e
