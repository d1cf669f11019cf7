// tarvex started with standard streams closed, as a cron job or a detached
// service may start it: no file the run opens may take a closed stream's
// place, so no log line ever lands in a copy. POSIX only.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_helpers.hpp"

namespace tarvex::e2e {
namespace {

using testing::TempDir;

constexpr int kFiles = 300;
constexpr int kRounds = 4;

std::string nameOf(int i) { return "in/f" + std::to_string(i); }

// Small PNGs, each with a tail of its own, so that a line written into a copy
// shows as a difference.
void writeImages(const TempDir& dir) {
  for (int i = 0; i < kFiles; ++i) {
    dir.WriteFile(nameOf(i) + ".png", Png(4, 4, static_cast<unsigned>(i)) +
                                          std::string(2000, static_cast<char>('a' + i % 26)));
  }
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

TEST(ClosedStreamsTest, NoCopyEverHoldsAnythingButItsSource) {
  struct Case {
    const char* closing;  // shell redirections that close the streams
    bool outOpen;
    bool errOpen;
  };
  const Case cases[] = {
      {"<&-", true, true},        {">&-", false, true},           {"2>&-", true, false},
      {">&- 2>&-", false, false}, {"<&- >&- 2>&-", false, false},
  };
  TempDir dir;
  writeImages(dir);
  for (const Case& c : cases) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string("closed: ") + c.closing + ", round " + std::to_string(round));
      auto result =
          testing::RunProgram("/bin/sh", {"-c", std::string("exec \"$0\" copy \"$1\" ") + c.closing,
                                          testing::SiblingProgram("tarvex"), dir.Join("in")});
      EXPECT_EQ(result.status, 0);
      const std::vector<std::string> out = linesOf(result.out);
      const std::vector<std::string> err = linesOf(result.err);
      if (c.outOpen) {
        // One info line per copy, nothing on the error stream.
        EXPECT_EQ(out.size(), static_cast<std::size_t>(kFiles));
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](const std::string& line) {
          return line.find("INFO") != std::string::npos;
        }));
        EXPECT_EQ(result.err, "");
      } else if (c.errOpen) {
        // Each line lost on the closed output says so, as a closed stream
        // always said it.
        EXPECT_EQ(err.size(), static_cast<std::size_t>(kFiles));
        for (const std::string& line : err) {
          EXPECT_EQ(line, "Failed to write to log: write /dev/stdout: bad file descriptor");
        }
      }
      for (int i = 0; i < kFiles; ++i) {
        EXPECT_EQ(dir.ReadFile(nameOf(i) + "_4x4.png"), dir.ReadFile(nameOf(i) + ".png"))
            << nameOf(i);
      }
      // Nothing left but the sources and their copies, which go before the
      // next round.
      const std::vector<std::string> tree = dir.Tree("in");
      EXPECT_EQ(tree.size(), 2U * kFiles);
      for (int i = 0; i < kFiles; ++i) {
        std::filesystem::remove(testing::U8Path(dir.Join(nameOf(i) + "_4x4.png")));
      }
    }
  }
}

}  // namespace
}  // namespace tarvex::e2e
