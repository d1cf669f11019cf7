/*
 * Feeds tables of paths to the path functions and compares the text that comes back. Most calls
 * name the rule to apply, kPosix or kWindows, so both sets of rules are tested on whichever system
 * runs the tests, and no such path has to exist. Only the last test depends on the machine: it
 * moves the process into a temporary directory to see how Abs resolves relative paths, then moves
 * it back.
 */
#include "filesystem/path.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/tempdir.hpp"

namespace tarvex::filesystem::path {
namespace {

// One table row. What want holds depends on the test: the cleaned path in the two Clean tables,
// but the bare volume, without its closing separator, in the table of device paths.
struct Case {
  std::string in;
  std::string want;
};

TEST(PathTest, CleanPosix) {
  // A parent step removes the name before it. At the root it is dropped, so /a/../../b loses a to
  // the first step, ignores the second and gives /b. In a relative path with nothing left to
  // remove it is kept, so a/../.. gives a single parent step. Backslashes, drive letters and names
  // that merely begin with dots are ordinary text under this rule.
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"a//b", "a/b"},
      {"a/./b/.", "a/b"},
      {"a/", "a"},
      {"/a/b/", "/a/b"},
      {"/../a", "/a"},
      {"/a/../../b", "/b"},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"a/b/../c", "a/c"},
      {"/a/b/..", "/a"},
      {"a\\b", "a\\b"},
      {"/a/..", "/"},
      {"C:/x", "C:/x"},
      {"./a", "a"},
      {"..a/.b/...", "..a/.b/..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Clean(c.in, kPosix), c.want) << c.in;
  }
}

TEST(PathTest, CleanWindows) {
  // Both separators are accepted and backslashes are written. A drive without a separator is
  // relative to that drive's current directory, so C: becomes C:. and must not turn into the root
  // C:\. Host and share together form a volume, so a parent step cannot remove the share:
  // \\host\share\..\x keeps both and gives \\host\share\x.
  const Case cases[] = {
      {"", "."},
      {"a/b\\c", "a\\b\\c"},
      {"C:\\", "C:\\"},
      {"C:/", "C:\\"},
      {"C:", "C:."},
      {"C:\\a\\..\\..\\b", "C:\\b"},
      {"C:/a//b/./", "C:\\a\\b"},
      {"c:\\a\\b\\..", "c:\\a"},
      {"\\a\\..\\..", "\\"},
      {"\\\\host\\share\\..\\x", "\\\\host\\share\\x"},
      {"//host/share/a/", "\\\\host\\share\\a"},
      {"\\\\host\\share", "\\\\host\\share"},
      {"a\\..\\..\\b", "..\\b"},
      {"\\\\?\\C:\\a\\..\\b\\", "\\\\?\\C:\\b"},
      {"\\\\?\\C:\\..", "\\\\?\\C:\\"},
      {"//?/c:/a//b", "\\\\?\\c:\\a\\b"},
      {"\\\\.\\C:\\a\\.\\b", "\\\\.\\C:\\a\\b"},
      {"\\\\?\\UNC\\host\\share\\..\\x", "\\\\?\\UNC\\host\\share\\x"},
      {"\\\\.\\pipe\\name", "\\\\.\\pipe\\name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Clean(c.in, kWindows), c.want) << c.in;
  }
}

TEST(PathTest, PiecesUnderBothRules) {
  EXPECT_EQ(Base("/a/b.jpg", kPosix), "b.jpg");
  EXPECT_EQ(Base("/a/b/", kPosix), "b");
  EXPECT_EQ(Base("/", kPosix), "/");
  EXPECT_EQ(Base("", kPosix), ".");
  EXPECT_EQ(Base("/a/x\\y.jpg", kPosix), "x\\y.jpg");
  EXPECT_EQ(Base("C:\\a/x\\y.jpg", kWindows), "y.jpg");
  // The volume is not part of the base, so only the root separator remains.
  EXPECT_EQ(Base("C:\\", kWindows), "\\");

  EXPECT_EQ(Dir("/a/b.jpg", kPosix), "/a");
  EXPECT_EQ(Dir("/b.jpg", kPosix), "/");
  EXPECT_EQ(Dir("b.jpg", kPosix), ".");
  EXPECT_EQ(Dir("C:\\a\\b.jpg", kWindows), "C:\\a");
  EXPECT_EQ(Dir("C:\\b.jpg", kWindows), "C:\\");
  // Dir returns a cleaned path, so the forward slashes come back as backslashes even though the
  // input had none.
  EXPECT_EQ(Dir("C:/a/b.jpg", kWindows), "C:\\a");
  EXPECT_EQ(Dir("\\\\host\\share\\b.jpg", kWindows), "\\\\host\\share\\");

  EXPECT_EQ(Ext("photo.jpg"), ".jpg");
  EXPECT_EQ(Ext("archive.tar.gz"), ".gz");
  // The extension starts at the last dot, even when that is the first character, so the whole of a
  // dot file's name counts as extension.
  EXPECT_EQ(Ext(".profile"), ".profile");
  EXPECT_EQ(Ext("README"), "");
  EXPECT_EQ(Ext("scan."), ".");

  EXPECT_TRUE(IsAbs("/a", kPosix));
  EXPECT_FALSE(IsAbs("a", kPosix));
  EXPECT_FALSE(IsAbs("C:\\a", kPosix));
  EXPECT_TRUE(IsAbs("C:\\a", kWindows));
  EXPECT_TRUE(IsAbs("c:/a", kWindows));
  // Under the Windows rule an absolute path needs both a volume and a root separator. This one has
  // only the drive, and the next only the separator, so both still depend on the current
  // directory.
  EXPECT_FALSE(IsAbs("C:a", kWindows));
  EXPECT_FALSE(IsAbs("\\a", kWindows));
  EXPECT_TRUE(IsAbs("\\\\host\\share\\a", kWindows));
}

TEST(PathTest, DevicePathsKeepTheirPrefix) {
  const Case volumes[] = {
      {"\\\\?\\C:\\pics\\a.jpg", "\\\\?\\C:"},
      {"\\\\.\\C:\\pics", "\\\\.\\C:"},
      {"\\\\?\\UNC\\host\\share\\pics", "\\\\?\\UNC\\host\\share"},
      {"\\\\?\\unc\\host\\share", "\\\\?\\unc\\host\\share"},
      {"\\\\?\\Volume{1234}\\x", "\\\\?\\Volume{1234}"},
      {"\\\\host\\share\\x", "\\\\host\\share"},
      {"C:\\x", "C:"},
  };
  for (const auto& c : volumes) {
    EXPECT_TRUE(IsAbs(c.in, kWindows)) << c.in;
    // Cleaning never climbs above the volume's root.
    EXPECT_EQ(Clean(std::string(c.in) + "\\..\\..\\..", kWindows), std::string(c.want) + "\\")
        << c.in;
  }
  EXPECT_EQ(Dir("\\\\?\\C:\\pics\\a.jpg", kWindows), "\\\\?\\C:\\pics");
  EXPECT_EQ(Dir("\\\\?\\C:\\a.jpg", kWindows), "\\\\?\\C:\\");
  EXPECT_EQ(Base("\\\\?\\C:\\pics\\a.jpg", kWindows), "a.jpg");
  EXPECT_EQ(Join("\\\\.\\C:\\pics", "a_1x1.jpg", kWindows), "\\\\.\\C:\\pics\\a_1x1.jpg");
}

TEST(PathTest, NamesWindowsCannotCreate) {
  struct NameCase {
    std::string name;
    std::string error;  // "" when the name can be created
  };
  // A device name is looked for in the part before the first dot, without its trailing blanks and
  // whatever its case, and the message repeats it as typed: Con.tar.gz reports Con, and NUL .png
  // reports NUL. COM and LPT need exactly one digit after them, so COM0 is reserved while COM00
  // and COM10 are not. A reserved character is reported ahead of a device name, as NUL:x shows,
  // and control characters are written as hexadecimal escapes.
  const NameCase cases[] = {
      {"photo.png", ""},
      {"NUL", "reserved device name: NUL"},
      {"nul.png", "reserved device name: nul"},
      {"Con.tar.gz", "reserved device name: Con"},
      {"AUX", "reserved device name: AUX"},
      {"prn.txt", "reserved device name: prn"},
      {"COM1.png", "reserved device name: COM1"},
      {"lpt9", "reserved device name: lpt9"},
      {"NUL .png", "reserved device name: NUL"},
      {"COM0.png", "reserved device name: COM0"},
      {"com0", "reserved device name: com0"},
      {"Lpt0.tar.gz", "reserved device name: Lpt0"},
      {"LPT0 .png", "reserved device name: LPT0"},
      // The console's own devices.
      {"CONIN$", "reserved device name: CONIN$"},
      {"conout$.png", "reserved device name: conout$"},
      {"CONOUT$ .txt", "reserved device name: CONOUT$"},
      {"CONIN", ""},
      {"CONIN$$", ""},
      {"COM00.png", ""},
      {"COM10.png", ""},
      {"LPT.png", ""},
      {"NULL.png", ""},
      {"console.png", ""},
      {"x_NUL.png", ""},
      {"x.png.", "name ends in a dot"},
      {"x.png...", "name ends in a dot"},
      {"x.png ", "name ends in a blank"},
      {".hidden", ""},
      // Superscript one, two and three name the same ports as 1, 2 and 3.
      {"COM\u00b9", "reserved device name: COM\u00b9"},
      {"com\u00b2.png", "reserved device name: com\u00b2"},
      {"Com\u00b3 .tar.gz", "reserved device name: Com\u00b3"},
      {"LPT\u00b9.png", "reserved device name: LPT\u00b9"},
      {"lpt\u00b2", "reserved device name: lpt\u00b2"},
      {"lPt\u00b3.txt", "reserved device name: lPt\u00b3"},
      {"COM\u2074.png", ""},  // superscript four: an ordinary name
      {"COM\u00b9\u00b9.png", ""},
      {"COM\u00b9x.png", ""},
      {"x_COM\u00b9.png", ""},
      // Characters the system refuses or reads otherwise in a name.
      {"a:64.png", "reserved character in name: :"},
      {"a.png:stream", "reserved character in name: :"},
      {"a<b.png", "reserved character in name: <"},
      {"a>b.png", "reserved character in name: >"},
      {"a\"b.png", "reserved character in name: \""},
      {"a|b.png", "reserved character in name: |"},
      {"a?.png", "reserved character in name: ?"},
      {"*.png", "reserved character in name: *"},
      {"a\x01.png", "reserved character in name: \\x01"},
      {"a\tb.png", "reserved character in name: \\x09"},
      {"a\x1f.png", "reserved character in name: \\x1f"},
      {"NUL:x", "reserved character in name: :"},
      {"a\x7f\u00e9 ~!@#$%^&()[]{};',=+`.png", ""},
      // In a folder below the one the file is in, as a template can make.
      {"64:48\\a.png", "reserved character in name: :"},
      {"x?\\a.png", "reserved character in name: ?"},
  };
  for (const auto& c : cases) {
    for (const std::string& dir : {std::string("C:\\pics\\"), std::string("\\\\?\\C:\\pics\\")}) {
      auto status = CheckNewName(dir + c.name, kWindows);
      EXPECT_EQ(status.has_value() ? "" : status.error().Message(), c.error) << c.name;
    }
    // None of these limits hold under the POSIX rule, where even the rows with a backslash or a
    // control character are accepted.
    EXPECT_TRUE(CheckNewName("/pics/" + c.name, kPosix).has_value()) << c.name;
  }
  // The volume's own colon and question mark are part of its form.
  for (const char* path :
       {"C:\\pics\\a.png", "c:/pics/a.png", "\\\\?\\C:\\a.png", "\\\\.\\C:\\a.png",
        "\\\\?\\UNC\\host\\share\\a.png", "\\\\host\\share\\a.png", "\\\\?\\Volume{1234}\\a.png"}) {
    EXPECT_TRUE(CheckNewName(path, kWindows).has_value()) << path;
  }
  // Past the volume the same characters are refused again: the second C: in the first path, and
  // the lone question mark used as a folder name in the second.
  for (const char* path : {"C:\\pics\\C:\\a.png", "\\\\?\\C:\\x\\?\\a.png"}) {
    EXPECT_FALSE(CheckNewName(path, kWindows).has_value()) << path;
  }
}

TEST(PathTest, JoinKeepsALeadingSeparatorBelowTheDirectory) {
  EXPECT_EQ(Join("/pics", "/x/../y.jpg", kPosix), "/pics/y.jpg");
  // Parent steps are resolved after the two parts are joined, so they can climb out of the
  // directory given and stop only at the root: the first removes pics, and the other two have no
  // effect.
  EXPECT_EQ(Join("/pics", "../../../y.jpg", kPosix), "/y.jpg");
  EXPECT_EQ(Join("C:\\pics", "\\y.jpg", kWindows), "C:\\pics\\y.jpg");
  EXPECT_EQ(Join("C:\\pics", "/a//y.jpg/", kWindows), "C:\\pics\\a\\y.jpg");
  EXPECT_EQ(Join("C:\\", "..\\y.jpg", kWindows), "C:\\y.jpg");
}

TEST(PathTest, AbsResolvesAgainstTheWorkingDirectory) {
  testing::TempDir dir;
  // The working directory belongs to the whole process. It is put back before the first ASSERT,
  // because a failing ASSERT returns from the test at once and would leave later tests in the
  // temporary folder.
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(testing::U8Path(dir.Path()));
  auto empty = Abs("");
  auto dot = Abs(".");
  auto rel = Abs("a/../b//c/");
  auto abs = Abs(dir.Path() + "/x/..");
  std::filesystem::current_path(old);

  ASSERT_TRUE(empty.has_value());
  ASSERT_TRUE(dot.has_value());
  ASSERT_TRUE(rel.has_value());
  ASSERT_TRUE(abs.has_value());
  // The temporary folder may itself be reached through a link: compare files.
  EXPECT_TRUE(std::filesystem::equivalent(testing::U8Path(*empty), testing::U8Path(dir.Path())));
  EXPECT_EQ(*empty, *dot);
  // Compared with what Abs gave for the dot and not with dir.Path(), since the system may report
  // the working directory under another spelling. Neither b nor c exists: the path is worked out
  // from its text.
  EXPECT_EQ(*rel, Join(*dot, "b/c"));
  EXPECT_TRUE(IsAbs(*rel));
  // An absolute input does not involve the working directory, so here the spelling of dir.Path()
  // must survive and can be compared directly.
  EXPECT_EQ(*abs, Clean(dir.Path()));
}

}  // namespace
}  // namespace tarvex::filesystem::path
