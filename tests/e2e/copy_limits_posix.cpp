// Copies at the lowest open-file limit that leaves a copy its two
// descriptors (its source and the copy) beside the three standard streams:
// every file is copied, however the workers' copies meet; below it, each copy
// gets its error line and nothing is written.

#include <gtest/gtest.h>

#include <string>

#include "e2e/run_helpers.hpp"

namespace tarvex::e2e {
namespace {

using testing::TempDir;

// tarvex COMMAND --json -t TEMPLATE folder under `ulimit -n limit`.
testing::ProgramResult runUnder(const std::string& limit, const std::string& command,
                                const std::string& tmpl, const std::string& folder) {
  return testing::RunProgram(
      "/bin/sh", {"-c", "ulimit -n " + limit + " && exec \"$0\" \"$1\" --json -t \"$2\" \"$3\"",
                  testing::SiblingProgram("tarvex"), command, tmpl, folder});
}

// Workers that each hold a source when none finds a descriptor for its copy
// used to give some copies "open <new path>: too many open files" (2 of 12
// runs of 300 images).
TEST(LimitsE2eTest, AtFiveOpenFilesEveryImageIsCopiedAndMoved) {
  constexpr int kImages = 300;
  for (int round = 0; round < 5; ++round) {
    TempDir dir;
    for (int i = 0; i < kImages; ++i) {
      dir.WriteFile("in/img" + std::to_string(i) + ".png",
                    Png(static_cast<std::uint32_t>(1 + i % 9), 2, static_cast<unsigned>(i)));
    }
    dir.MakeDir("out");
    const auto copied = runUnder("5", "copy", "../out/{name}{extension}", dir.Join("in"));
    EXPECT_EQ(copied.status, 0);
    EXPECT_EQ(copied.err, "") << "round " << round;
    EXPECT_EQ(parseLines(copied.out).size(), static_cast<std::size_t>(kImages));
    EXPECT_EQ(dir.Tree("out").size(), static_cast<std::size_t>(kImages)) << "round " << round;
    const auto moved = runUnder("5", "move", "{name}_{width}x{height}{extension}", dir.Join("out"));
    EXPECT_EQ(moved.err, "") << "round " << round;
    EXPECT_EQ(parseLines(moved.out).size(), static_cast<std::size_t>(kImages));
  }
}

TEST(LimitsE2eTest, BelowFiveOpenFilesEachCopyGivesItsLineAndWritesNothing) {
  TempDir dir;
  for (int i = 0; i < 20; ++i) {
    dir.WriteFile("in/img" + std::to_string(i) + ".png", Png(4, 2, static_cast<unsigned>(i)));
  }
  dir.MakeDir("out");
  const auto copied = runUnder("4", "copy", "../out/{name}{extension}", dir.Join("in"));
  EXPECT_EQ(copied.status, 0);
  EXPECT_EQ(copied.out, "");
  const auto lines = parseLines(copied.err);
  ASSERT_EQ(lines.size(), 20U) << copied.err;
  for (const auto& line : lines) {
    EXPECT_EQ(line["msg"], "open " + line["new_path"].get<std::string>() + ": too many open files");
  }
  EXPECT_EQ(dir.Tree("out"), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarvex::e2e
