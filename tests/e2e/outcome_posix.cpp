// File names may hold any byte but the separator on POSIX systems, control
// characters included; the text line must stay one line that cannot drive
// the terminal.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "e2e/run_helpers.hpp"

namespace tarvex::e2e {
namespace {

using testing::TempDir;

TEST(OutcomeE2eTest, ControlCharactersOfANameAreEscapedInTheTextLine) {
  TempDir dir;
  const std::string name = "x\x1b]0;owned\x07\x1b[2J\nsecond.png";
  dir.WriteFile(name, Png(8, 4));
  testing::ProgramResult result = testing::RunTarvex({"list", dir.Path()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  ASSERT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
  EXPECT_NE(result.out.find("[x\\x1b]0;owned\\a\\x1b[2J\\nsecond.png]"), std::string::npos)
      << result.out;
  // The only escape characters left are the line's own colour sequences.
  const std::string head = result.out.substr(0, result.out.find(" ["));
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\x1b'),
            std::count(head.begin(), head.end(), '\x1b') + 10)
      << result.out;
}

}  // namespace
}  // namespace tarvex::e2e
