/*
 * Runs the built program's install and uninstall commands, and their short forms, on a POSIX
 * system and checks that each is refused with status 1 and one fatal line, while the help page
 * still prints with status 0.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/program.hpp"

namespace tarvex {
namespace {

using testing::RunOptions;
using testing::RunTarvex;

// One fatal log line in the text format, whatever its time.
bool isFatalLine(const std::string& err, const std::string& message) {
  static const std::regex head(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )");
  // The bracketed time and its blank take 22 characters (1 + 19 + 1 + 1); the rest must match
  // exactly, so a second log line fails the check.
  return std::regex_search(err, head) && err.size() > 22 &&
         err.substr(22) == "\x1b[31mFATAL\x1b[0m [" + message + "]\n";
}

TEST(InstallPosixTest, ShortcutCommandsAreWindowsOnly) {
  for (const std::string command : {"install", "in", "uninstall", "un"}) {
    RunOptions options;
    // An answer that would choose two entries; the empty output expected below shows that not even
    // the menu is printed.
    options.input = "bd\n";
    auto result = RunTarvex({command}, options);
    EXPECT_EQ(result.status, 1) << command;
    EXPECT_EQ(result.out, "") << command;
    EXPECT_TRUE(isFatalLine(result.err, "context-menu shortcuts are only available on Windows"))
        << command << ": " << result.err;
  }
}

TEST(InstallPosixTest, HelpFlagPrintsThePageAndInstallsNothing) {
  auto result = RunTarvex({"install", "-h"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "NAME:\n"
            "   tarvex install - install Windows context-menu shortcuts\n"
            "\n"
            "USAGE:\n"
            "   tarvex install [options] [directories or files...]\n"
            "\n"
            "OPTIONS:\n"
            "   --help, -h  show help\n");
}

}  // namespace
}  // namespace tarvex
