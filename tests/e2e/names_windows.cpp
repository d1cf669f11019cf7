// Windows names: reserved device names, names with characters the system
// refuses and names the system would change are refused, a move to another letter case renames, and
// paths in the
// "\\?\" form or longer than 260 characters work.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/text/wide.hpp"
#include "e2e/run_helpers.hpp"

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

}  // namespace
}  // namespace tarvex::e2e
