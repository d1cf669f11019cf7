#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/os.hpp"

namespace tarvex::os {
namespace {

// On Windows the arguments come from the process's own UTF-16 command line,
// whatever argv holds: the first is this test program.
TEST(ArgsTest, ComeFromTheProcesssCommandLine) {
  char program[] = "not-this";
  char* argv[] = {program, nullptr};
  const std::vector<std::string> args = Args(1, argv);
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args.front(), "not-this");
  EXPECT_NE(args.front().find("test_os"), std::string::npos) << args.front();
}

}  // namespace
}  // namespace tarvex::os
