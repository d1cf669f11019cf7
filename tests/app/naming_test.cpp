/*
 * Checks how newPath turns a template, a file path and a pair of dimensions into a new path, or
 * refuses. One table of cases, written as POSIX paths, runs once under the POSIX rules and once
 * under the Windows rules, with both the input path and the expected path converted by forRules.
 * Templates are not converted, so the table also shows that a slash in a template separates
 * folders under both sets of rules. Paths that mean something under one set only, such as a
 * network share, have a test of their own.
 */
#include "app/naming.hpp"

#include <gtest/gtest.h>

#include "app/app.hpp"

namespace tarvex::app {
namespace {

namespace fp = filesystem::path;

// Expected paths are written with POSIX rules below /pics; for the Windows
// rules the root becomes C:\ and every slash a backslash.
std::string forRules(const std::string& posix, const fp::Rules& rules) {
  if (!rules.windows) {
    return posix;
  }
  // The drive goes straight in front, so the path must start with a slash: /pics/a.jpg becomes
  // C:/pics/a.jpg, then C:\pics\a.jpg.
  std::string out = "C:" + posix;
  for (char& c : out) {
    if (c == '/') {
      c = '\\';
    }
  }
  return out;
}

struct Case {
  std::string tmpl;
  std::string file;  // name inside /pics
  std::int64_t width;
  std::int64_t height;
  std::string want;  // new path, or "" for a refusal
};

// The refusals fit one rule: the filled-in template, with name and extension left out, already
// occurs in the file's name before its extension. At 640 by 480 the default template adds
// _640x480, which photo_640x4800 contains too, while 640x480 lacks the underscore and
// photo_640X480 differs in case. A template of only {name}{extension} adds nothing, and nothing is
// found in every name.
const Case kCases[] = {
    {template_::kDefault, "photo.jpg", 640, 480, "/pics/photo_640x480.jpg"},
    {template_::kDefault, "photo_640x480.jpg", 640, 480, ""},
    {template_::kDefault, "photo_640x4800.jpg", 640, 480, ""},
    {template_::kDefault, "640x480.jpg", 640, 480, "/pics/640x480_640x480.jpg"},
    {template_::kDefault, "photo_640x480.jpg", 800, 600, "/pics/photo_640x480_800x600.jpg"},
    {template_::kDefault, "photo_640X480.jpg", 640, 480, "/pics/photo_640X480_640x480.jpg"},
    {template_::kDefault, "IMG.JPG", 640, 480, "/pics/IMG_640x480.JPG"},
    {template_::kDefault, "README", 640, 480, "/pics/README_640x480"},
    {template_::kDefault, ".profile", 640, 480, "/pics/_640x480.profile"},
    {template_::kDefault, "archive.tar.gz", 640, 480, "/pics/archive.tar_640x480.gz"},
    {template_::kDefault, "scan.", 640, 480, "/pics/scan_640x480."},
    {template_::kDefault, "x.jpg_640x480", 640, 480, "/pics/x_640x480.jpg_640x480"},
    {template_::kDefault, "{width}.jpg", 640, 480, "/pics/{width}_640x480.jpg"},
    {template_::kDefault, "日本 é 😀.png", 1, 2, "/pics/日本 é 😀_1x2.png"},
    {"", "photo.jpg", 640, 480, ""},
    {"{name}{extension}", "photo.jpg", 640, 480, ""},
    {"thumb.jpg", "photo.jpg", 640, 480, "/pics/thumb.jpg"},
    {"thumb.jpg", "my thumb.jpg copy.png", 640, 480, ""},
    {"{width}-{width}{extension}", "photo.jpg", 640, 480, "/pics/640-640.jpg"},
    {"{date}-{name}{extension}", "photo.jpg", 640, 480, "/pics/{date}-photo.jpg"},
    {"{date}-{name}{extension}", "{date}-photo.jpg", 640, 480, ""},
    {"{Name}{extension}", "photo.jpg", 640, 480, "/pics/{Name}.jpg"},
    {"../{name}-{width}x{height}{extension}", "photo.jpg", 640, 480, "/photo-640x480.jpg"},
    {"{width}x{height}/{name}{extension}", "photo.jpg", 640, 480, "/pics/640x480/photo.jpg"},
    {"x/../{name}{extension}", "photo.jpg", 640, 480, "/pics/photo.jpg"},
    {"/sub/{name}{extension}", "photo.jpg", 640, 480, "/pics/sub/photo.jpg"},
    {"../../../../{name}{extension}", "photo.jpg", 640, 480, "/photo.jpg"},
    {"a//b/./{name}{extension}/", "photo.jpg", 640, 480, "/pics/a/b/photo.jpg"},
    {"{name}_{width}x{height}", "photo.jpg", 0, -1, "/pics/photo_0x-1"},
};

class NamingTest : public ::testing::TestWithParam<fp::Rules> {};

TEST_P(NamingTest, Table) {
  const fp::Rules rules = GetParam();
  for (const auto& c : kCases) {
    auto tmpl = template_::New(c.tmpl);
    std::string path = forRules("/pics/" + c.file, rules);
    auto got = newPath(*tmpl, path, dimensions::New(c.width, c.height), rules);
    if (c.want.empty()) {
      // The streamed *got is evaluated only when the assertion fails, which is when got holds a
      // value.
      ASSERT_FALSE(got.has_value()) << c.tmpl << " " << c.file << " gave " << *got;
      EXPECT_TRUE(got.error() == ErrAlreadyContainsDimensions);
      EXPECT_EQ(got.error().Message(), "file name already contains dimensions");
    } else {
      ASSERT_TRUE(got.has_value()) << c.tmpl << " " << c.file;
      EXPECT_EQ(*got, forRules(c.want, rules)) << c.tmpl << " " << c.file;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, NamingTest, ::testing::Values(fp::kPosix, fp::kWindows),
                         [](const auto& param) {
                           // This becomes the last part of the test's name, where GoogleTest takes
                           // only letters, digits and underscores.
                           return param.param.windows ? "Windows" : "Posix";
                         });

// The same template gives one file called sub\a.jpg under POSIX rules, but a file a.jpg in a
// folder sub under Windows rules.
TEST(NamingTest, BackslashSeparatesOnlyUnderWindowsRules) {
  auto tmpl = template_::New("sub\\{name}{extension}");
  auto d = dimensions::New(1, 1);
  EXPECT_EQ(*newPath(*tmpl, "/pics/a.jpg", d, fp::kPosix), "/pics/sub\\a.jpg");
  EXPECT_EQ(*newPath(*tmpl, "C:\\pics\\a.jpg", d, fp::kWindows), "C:\\pics\\sub\\a.jpg");
  // A backslash in a POSIX file name is part of the name.
  EXPECT_EQ(*newPath(*template_::New(template_::kDefault), "/pics/a\\b.jpg", d, fp::kPosix),
            "/pics/a\\b_1x1.jpg");
  // The two leading backslashes of a share must survive; collapsing them as repeated separators
  // would lose the host.
  EXPECT_EQ(
      *newPath(*template_::New(template_::kDefault), "\\\\host\\share\\b.jpg", d, fp::kWindows),
      "\\\\host\\share\\b_1x1.jpg");
}

}  // namespace
}  // namespace tarvex::app
