// Windows paths: a relative path made absolute keeps a dot or a blank at the
// end of its elements, and a path for the wide calls takes the "\\?\" form
// where the plain form would name another file.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "filesystem/path.hpp"
#include "filesystem/wide_windows.hpp"
#include "support/tempdir.hpp"

namespace tarvex::filesystem {
namespace {

TEST(PathWindowsTest, AbsKeepsADotOrABlankAtTheEndOfAnElement) {
  testing::TempDir dir;
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(testing::U8Path(dir.Path()));
  auto cwd = path::Abs(".");
  auto dotted = path::Abs("trail.");
  auto blanked = path::Abs("x. .\\trail ");
  auto climbed = path::Abs("a.\\..\\b.");
  auto rooted = path::Abs("\\trail.");
  auto drive = path::Abs(dir.Path().substr(0, 2) + "trail.");
  std::filesystem::current_path(old);

  ASSERT_TRUE(cwd.has_value());
  for (const auto* got : {&dotted, &blanked, &climbed, &rooted, &drive}) {
    ASSERT_TRUE(got->has_value());
  }
  EXPECT_EQ(*dotted, *cwd + "\\trail.");
  EXPECT_EQ(*blanked, *cwd + "\\x. .\\trail ");
  EXPECT_EQ(*climbed, *cwd + "\\b.");
  EXPECT_EQ(*rooted, cwd->substr(0, 3) + "trail.");
  EXPECT_EQ(*drive, *cwd + "\\trail.");
}

TEST(PathWindowsTest, AnElementEndingInADotOrABlankTakesTheVerbatimForm) {
  struct Case {
    const char* in;
    const wchar_t* want;
  };
  const Case cases[] = {
      {"C:\\pics\\trail", L"C:\\pics\\trail"},
      {"C:\\pics\\trail.", L"\\\\?\\C:\\pics\\trail."},
      {"C:\\pics\\trail \\a.png", L"\\\\?\\C:\\pics\\trail \\a.png"},
      {"c:/pics/x. ./a.png", L"\\\\?\\c:\\pics\\x. .\\a.png"},
      {"C:\\pics\\..\\trail.\\.\\a.png", L"\\\\?\\C:\\trail.\\a.png"},
      {"C:\\a.b\\c", L"C:\\a.b\\c"},
      {"C:\\", L"C:\\"},
      {"\\\\host\\share\\trail.", L"\\\\?\\UNC\\host\\share\\trail."},
      {"\\\\host\\share\\trail", L"\\\\host\\share\\trail"},
      // Given verbatim: exactly as given.
      {"\\\\?\\C:\\trail.", L"\\\\?\\C:\\trail."},
      // Relative: left to the system, which has no other form for it.
      {"trail.", L"trail."},
      {"..\\x", L"..\\x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::WidePath(c.in), c.want) << c.in;
  }
}

}  // namespace
}  // namespace tarvex::filesystem
