/*
 * Checks that on POSIX Args copies argv entries unchanged, even invalid UTF-8 and empty ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/os.hpp"

namespace tarvex::os {
namespace {

TEST(ArgsTest, AreTheProgramsArgumentsByteForByte) {
  char program[] = "prog";
  char accented[] = "h\xc3\xa9 llo";
  char invalid[] = "\xff\xfe";
  char empty[] = "";
  char* argv[] = {program, accented, invalid, empty, nullptr};
  EXPECT_EQ(Args(4, argv), (std::vector<std::string>{"prog", "h\xc3\xa9 llo", "\xff\xfe", ""}));
  // The count decides: with 0, the filled argv yields nothing.
  EXPECT_EQ(Args(0, argv), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarvex::os
