// Windows names: reserved device names, names with characters the system
// refuses and names the system would change are refused, a move to another
// letter case renames, paths in the "\\?\" form or longer than 260
// characters work, and names that end in a dot or a blank reach their own
// file.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/text/wide.hpp"
#include "e2e/run_helpers.hpp"
#include "support/verbatim_windows.hpp"

namespace tarvex::e2e {
namespace {

using testing::TempDir;

TEST(NamesWindowsTest, NamesTheSystemWouldMisreadAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* tmpl;
    const char* message;
  };
  const Case cases[] = {
      {"NUL{extension}", "reserved device name: NUL"},
      {"nul", "reserved device name: nul"},
      {"CON{extension}", "reserved device name: CON"},
      {"Aux.{width}{extension}", "reserved device name: Aux"},
      {"COM1{extension}", "reserved device name: COM1"},
      {"lpt9{extension}", "reserved device name: lpt9"},
      {"COM0{extension}", "reserved device name: COM0"},
      {"com0", "reserved device name: com0"},
      {"LPT0{extension}", "reserved device name: LPT0"},
      {"lPt0.{width}{extension}", "reserved device name: lPt0"},
      {"CONIN$", "reserved device name: CONIN$"},
      {"conout$.{width}{extension}", "reserved device name: conout$"},
      {"x{extension}.", "name ends in a dot"},
      {"x{extension}...", "name ends in a dot"},
      {"x{extension} ", "name ends in a blank"},
      {"COM\u00b9{extension}", "reserved device name: COM\u00b9"},
      {"com\u00b2.{width}{extension}", "reserved device name: com\u00b2"},
      {"Lpt\u00b3", "reserved device name: Lpt\u00b3"},
      // A colon would write into a stream of a file "photo".
      {"{name}:{width}{extension}", "reserved character in name: :"},
      {"{name}<{width}{extension}", "reserved character in name: <"},
      {"{name}>{width}{extension}", "reserved character in name: >"},
      {"{name}\"{width}{extension}", "reserved character in name: \""},
      {"{name}|{width}{extension}", "reserved character in name: |"},
      {"{name}?{width}{extension}", "reserved character in name: ?"},
      {"{name}*{extension}", "reserved character in name: *"},
      {"{name}\x01{extension}", "reserved character in name: \\x01"},
      {"{name}\x1f{extension}", "reserved character in name: \\x1f"},
      {"{width}:{height}\\{name}{extension}", "reserved character in name: :"},
  };
  const std::string photo = Png(8, 6);
  for (const Case& c : cases) {
    for (const char* command : {"copy", "move"}) {
      TempDir dir;
      dir.WriteFile("photo.png", photo);
      auto run = RunJSON(command, {"-t", c.tmpl, dir.Path()});
      EXPECT_EQ(run.result.out, "") << command << " " << c.tmpl;
      ASSERT_EQ(run.err.size(), 1U) << command << " " << c.tmpl << ": " << run.result.err;
      EXPECT_EQ(run.err[0]["msg"], c.message) << command << " " << c.tmpl;
      EXPECT_TRUE(run.err[0].contains("new_path"));
      EXPECT_EQ(dir.Tree(), std::vector<std::string>{"photo.png"}) << command << " " << c.tmpl;
      EXPECT_EQ(dir.ReadFile("photo.png"), photo);
    }
  }
}

TEST(NamesWindowsTest, AMoveToAnotherLetterCaseRenames) {
  TempDir dir;
  const std::string photo = Png(8, 6);
  dir.WriteFile("q.PNG", photo);
  auto run = RunJSON("move", {"-t", "{name}.png", dir.Path()});
  EXPECT_EQ(run.result.err, "");
  ASSERT_EQ(run.out.size(), 1U);
  EXPECT_EQ(run.out[0]["msg"], "q.PNG");
  EXPECT_EQ(run.out[0]["new_path"], join(dir, "q.png"));
  EXPECT_EQ(dir.Tree(), std::vector<std::string>{"q.png"});
  EXPECT_EQ(dir.ReadFile("q.png"), photo);
}

// A folder below dir whose files' paths are longer than 260 characters.
std::string longFolder() {
  return std::string(100, 'a') + "\\" + std::string(100, 'b') + "\\" + std::string(60, 'c');
}

// The test's own file work goes through "\\?\" paths, which reach every
// length.
namespace sfs = std::filesystem;

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(testing::U8Path(path), std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  ASSERT_TRUE(out.good()) << path;
}

std::string readFile(const std::string& path) {
  std::ifstream in(testing::U8Path(path), std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in a folder, through the system's own listing.
std::vector<std::string> names(const std::string& folder) {
  std::vector<std::string> out;
  WIN32_FIND_DATAW data{};
  HANDLE h = FindFirstFileW(text::Widen(folder + "\\*").c_str(), &data);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << folder;
  if (h == INVALID_HANDLE_VALUE) {
    return out;
  }
  do {
    const std::string name = text::Narrow(data.cFileName);
    if (name != "." && name != "..") {
      out.push_back(name);
    }
  } while (FindNextFileW(h, &data));
  FindClose(h);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(NamesWindowsTest, VerbatimAndLongPathsAreListedMovedAndCopied) {
  struct Case {
    const char* name;
    bool verbatim;  // given as "\\?\C:\..."
    bool deep;      // inside a folder that makes every path longer than 260
  };
  const Case cases[] = {
      {"\\\\?\\ path", true, false},
      {"long path", false, true},
      {"long \\\\?\\ path", true, true},
  };
  const std::string photo = Png(8, 6);
  for (const Case& c : cases) {
    TempDir dir;
    const std::string plain = c.deep ? dir.Path() + "\\" + longFolder() : dir.Path();
    const std::string verbatim = "\\\\?\\" + plain;
    const std::string folder = c.verbatim ? verbatim : plain;
    if (c.deep) {
      ASSERT_GT(plain.size(), 300U);
      std::error_code ec;
      sfs::create_directories(testing::U8Path(verbatim), ec);
      ASSERT_FALSE(ec) << ec.message();
    }
    writeFile(verbatim + "\\one.png", photo);
    writeFile(verbatim + "\\two.png", photo);

    auto run = RunJSON("list", {folder});
    EXPECT_EQ(run.result.err, "") << c.name;
    ASSERT_EQ(run.out.size(), 2U) << c.name;
    for (const auto& line : run.out) {
      const std::string base = line["msg"];
      EXPECT_EQ(line["path"], folder + "\\" + base) << c.name;
    }

    run = RunJSON("move", {folder + "\\one.png"});
    EXPECT_EQ(run.result.err, "") << c.name;
    ASSERT_EQ(run.out.size(), 1U) << c.name;
    EXPECT_EQ(run.out[0]["new_path"], folder + "\\one_8x6.png") << c.name;

    run = RunJSON("copy", {folder + "\\two.png"});
    EXPECT_EQ(run.result.err, "") << c.name;
    ASSERT_EQ(run.out.size(), 1U) << c.name;
    EXPECT_EQ(run.out[0]["new_path"], folder + "\\two_8x6.png") << c.name;

    EXPECT_EQ(names(verbatim), (std::vector<std::string>{"one_8x6.png", "two.png", "two_8x6.png"}))
        << c.name;
    EXPECT_EQ(readFile(verbatim + "\\two_8x6.png"), photo) << c.name;
    EXPECT_EQ(readFile(verbatim + "\\one_8x6.png"), photo) << c.name;
  }
}

// Folders whose names end in a dot or a blank, beside the folders the
// system's plain form would make of them: every form of a run acts on the
// one it was given, and its lines name the files it touched.
TEST(NamesWindowsTest, NamesEndingInADotOrABlankReachTheirOwnFiles) {
  struct Name {
    const char* name;
    const char* sibling;
  };
  const Name given[] = {{"trail.", "trail"}, {"trail ", "trail"}, {"x. .", "x"}};
  struct Form {
    const char* command;
    bool recursive;                    // the parent given, with -r
    bool file;                         // the file inside given
    bool relative;                     // the name given relative to the parent
    std::vector<std::string> left;     // in the folder afterwards
    std::vector<std::string> sibling;  // in the sibling afterwards
  };
  const Form forms[] = {
      {"list", false, false, false, {"a.png"}, {"a.png"}},
      {"move", false, false, false, {"a_4x4.png"}, {"a.png"}},
      {"copy", false, false, false, {"a.png", "a_4x4.png"}, {"a.png"}},
      {"move", false, true, false, {"a_4x4.png"}, {"a.png"}},
      {"copy", false, true, false, {"a.png", "a_4x4.png"}, {"a.png"}},
      {"move", false, false, true, {"a_4x4.png"}, {"a.png"}},
      {"list", true, false, false, {"a.png"}, {"a.png"}},
      {"move", true, false, false, {"a_4x4.png"}, {"a_8x6.png"}},
      {"copy", true, false, false, {"a.png", "a_4x4.png"}, {"a.png", "a_8x6.png"}},
  };
  const std::string mine = Png(4, 4);
  const std::string theirs = Png(8, 6);
  for (const Name& n : given) {
    for (const Form& f : forms) {
      TempDir dir;
      const std::string folder = dir.Path() + "\\" + n.name;
      const std::string sibling = dir.Path() + "\\" + n.sibling;
      const bool listed = std::string(f.command) == "list";
      const std::string what = std::string(f.command) + (f.recursive ? " -r" : "") +
                               (f.file ? " file" : "") + (f.relative ? " relative" : "") + " [" +
                               n.name + "]";
      testing::VerbatimMakeDir(folder);
      testing::VerbatimMakeDir(sibling);
      testing::VerbatimWrite(folder + "\\a.png", mine);
      testing::VerbatimWrite(sibling + "\\a.png", theirs);

      std::vector<std::string> args;
      if (f.recursive) {
        args = {"-r", dir.Path()};
      } else if (f.file) {
        args = {folder + "\\a.png"};
      } else {
        args = {f.relative ? std::string(n.name) : folder};
      }
      auto run = RunJSON(f.command, args, f.relative ? inDir(dir.Path()) : testing::RunOptions{});
      EXPECT_EQ(run.result.err, "") << what;
      // Each line names a file of the folder it came from, with its sizes.
      std::vector<std::string> touched;
      for (const auto& line : run.out) {
        const std::string path = listed ? line["path"] : line["new_path"];
        touched.push_back(path);
        const bool ours = path.starts_with(folder + "\\");
        EXPECT_EQ(line["path"], (ours ? folder : sibling) + "\\a.png") << what;
        EXPECT_EQ(line["width"], ours ? 4 : 8) << what << ": " << path;
        EXPECT_EQ(line["height"], ours ? 4 : 6) << what << ": " << path;
      }
      std::sort(touched.begin(), touched.end());
      std::vector<std::string> want = {folder + (listed ? "\\a.png" : "\\a_4x4.png")};
      if (f.recursive) {
        want.push_back(sibling + (listed ? "\\a.png" : "\\a_8x6.png"));
      }
      std::sort(want.begin(), want.end());
      EXPECT_EQ(touched, want) << what;
      EXPECT_EQ(testing::VerbatimTree(folder), f.left) << what;
      EXPECT_EQ(testing::VerbatimTree(sibling), f.sibling) << what;
      EXPECT_EQ(testing::VerbatimRead(folder + "\\" + f.left.back()), mine) << what;
      EXPECT_EQ(testing::VerbatimRead(sibling + "\\" + f.sibling.front()), theirs) << what;
      testing::VerbatimRemove(folder);
    }
  }
}

// A file whose name ends in a dot beside the file the plain form makes of
// it: it is listed, and a new name for it is refused, with the other file
// untouched.
TEST(NamesWindowsTest, AFileEndingInADotIsListedAndItsNewNameRefused) {
  TempDir dir;
  const std::string file = dir.Path() + "\\p.png.";
  testing::VerbatimWrite(file, Png(4, 4));
  testing::VerbatimWrite(dir.Path() + "\\p.png", Png(8, 6));
  auto run = RunJSON("list", {file});
  EXPECT_EQ(run.result.err, "");
  ASSERT_EQ(run.out.size(), 1U) << run.result.out;
  EXPECT_EQ(run.out[0]["path"], file);
  EXPECT_EQ(run.out[0]["width"], 4);
  for (const char* command : {"move", "copy"}) {
    run = RunJSON(command, {file});
    EXPECT_EQ(run.result.out, "") << command;
    ASSERT_EQ(run.err.size(), 1U) << command << ": " << run.result.err;
    EXPECT_EQ(run.err[0]["msg"], "name ends in a dot") << command;
    EXPECT_EQ(run.err[0]["path"], file) << command;
  }
  EXPECT_EQ(testing::VerbatimTree(dir.Path()), (std::vector<std::string>{"p.png", "p.png."}));
  testing::VerbatimRemove(file);
}

}  // namespace
}  // namespace tarvex::e2e
