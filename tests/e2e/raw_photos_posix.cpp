// Raw photos laid out as cameras and phones write them: tarvex names each
// with the size exiftool's ImageSize gives for the same file, never with a
// thumbnail's. Skipped where exiftool is not installed.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/exec/exec.hpp"
#include "e2e/run_helpers.hpp"
#include "imageheader/raw_layouts.hpp"

namespace tarvex::e2e {
namespace {

using nlohmann::json;
using testing::TempDir;

TEST(RawPhotosE2eTest, EachRawFileGetsTheSizeExiftoolGives) {
  auto exiftool = exec::LookPath("exiftool");
  if (!exiftool) {
    GTEST_SKIP() << "exiftool is not installed";
  }
  TempDir dir;
  std::map<std::string, std::string> expected;  // file name -> WxH
  int n = 0;
  for (const auto& layout : testing::RawLayouts()) {
    const std::string name = "photo" + std::to_string(n++) + "." + layout.extension;
    dir.WriteFile(name, std::string(layout.bytes.begin(), layout.bytes.end()));
    expected[name] = std::to_string(layout.width) + "x" + std::to_string(layout.height);
  }

  auto peer = exec::Run({.program = *exiftool, .args = {"-j", "-ImageSize", dir.Path()}});
  ASSERT_TRUE(peer.has_value()) << peer.error().Message();
  const json answers = json::parse(peer->out, nullptr, false);
  ASSERT_TRUE(answers.is_array()) << peer->out << peer->err;
  std::map<std::string, std::string> exiftoolSizes;
  for (const json& a : answers) {
    const std::string source = a.value("SourceFile", "");
    exiftoolSizes[source.substr(source.find_last_of('/') + 1)] = a.value("ImageSize", "");
  }
  EXPECT_EQ(exiftoolSizes, expected) << "the layouts are not what exiftool reads";

  const e2e::Run run = RunJSON("list", {}, inDir(dir.Path()));
  EXPECT_EQ(run.result.err, "");
  std::map<std::string, std::string> ours;
  for (const json& line : run.out) {
    ours[line["msg"].get<std::string>()] = line["width"].dump() + "x" + line["height"].dump();
  }
  EXPECT_EQ(ours, expected);
}

}  // namespace
}  // namespace tarvex::e2e
