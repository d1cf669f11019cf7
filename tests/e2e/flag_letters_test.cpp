// One dash and a letter is a flag, one dash and anything else a path: the
// built program takes "-٠" (a digit) and "-" followed by U+FFFD as paths,
// "-é" as a flag, on every system.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/run_helpers.hpp"
#include "support/program.hpp"

namespace tarvex::e2e {
namespace {

using testing::TempDir;

TEST(FlagLettersTest, ADashAndADigitOrASymbolIsAPath) {
  const std::string names[] = {
      "-\xD9\xA0",      // U+0660 Arabic-Indic digit zero
      "-\xE0\xA5\xA6",  // U+0966 Devanagari digit zero
      "-\xEF\xBF\xBD",  // U+FFFD replacement character
  };
  for (const std::string& name : names) {
    TempDir dir;
    dir.WriteFile(name, Png(8, 6));
    auto run = RunJSON("list", {name}, inDir(dir.Path()));
    EXPECT_EQ(run.result.err, "") << name;
    ASSERT_EQ(run.out.size(), 1U) << name << ": " << run.result.out;
    EXPECT_EQ(run.out[0]["msg"], name);
    EXPECT_EQ(run.out[0]["width"], 8) << name;
  }
}

TEST(FlagLettersTest, ADashAndALetterIsAFlag) {
  for (const std::string flag : {"-\xC3\xA9", "-\xD0\x96", "-\xE4\xB8\xAD"}) {  // é, Ж, 中
    TempDir dir;
    dir.WriteFile(flag, Png(8, 6));
    auto result = testing::RunTarvex({"list", flag}, inDir(dir.Path()));
    EXPECT_EQ(result.status, 1) << flag;
    EXPECT_NE(result.err.find("Incorrect Usage: flag provided but not defined: " + flag),
              std::string::npos)
        << flag << ": " << result.err;
    EXPECT_EQ(result.out.find("\"width\""), std::string::npos) << flag << ": " << result.out;
  }
}

}  // namespace
}  // namespace tarvex::e2e
