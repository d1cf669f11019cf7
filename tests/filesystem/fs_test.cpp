/*
 * Runs the copy of Filesystem and the operations of the Fs beneath it against real files in a
 * temporary directory. The tests set files up and read them back through the directory helper, not
 * through the code under test, so a wrong result cannot hide itself. A refusal is checked twice
 * over: the error must be of the right kind, and the files involved must be as they were.
 * GoogleTest builds a new fixture for each test, so no files carry over, but steps within a test
 * often build on earlier ones.
 */
#include <gtest/gtest.h>

#include <random>

#include "filesystem/filesystem.hpp"
#include "support/tempdir.hpp"

namespace tarvex::filesystem {
namespace {

class FsTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // The order of these members matters: fs is a reference obtained through fsys, so fsys must be
  // declared, and so initialised, before it.
  std::shared_ptr<Filesystem> fsys = Filesystem::New(NewOsFs());
  Fs& fs = fsys->GetFs();
};

// The seed is fixed, so a given length yields the same bytes in each run and a failure can be
// repeated. Only the low eight bits of each number drawn are kept.
std::string randomBytes(std::size_t n) {
  std::mt19937 gen(42);
  std::string s(n, '\0');
  for (char& c : s) {
    c = static_cast<char>(gen() & 0xFF);
  }
  return s;
}

TEST_F(FsTest, CopyWritesExactlyTheSourceBytes) {
  // Larger than one chunk, not a multiple of it, with every byte value.
  const std::string bytes = randomBytes(200'003);
  dir.WriteFile("src.bin", bytes);
  ASSERT_TRUE(fsys->Copy(dir.Join("src.bin"), dir.Join("dst.bin")).has_value());
  EXPECT_EQ(dir.ReadFile("dst.bin"), bytes);
  EXPECT_EQ(dir.ReadFile("src.bin"), bytes);

  // An empty source gives the copy nothing to write, yet the destination must still appear, so its
  // existence is checked apart from its content.
  dir.WriteFile("empty", "");
  ASSERT_TRUE(fsys->Copy(dir.Join("empty"), dir.Join("empty2")).has_value());
  EXPECT_TRUE(dir.Exists("empty2"));
  EXPECT_EQ(dir.ReadFile("empty2"), "");
}

TEST_F(FsTest, CopyNeverWritesToAnExistingFile) {
  dir.WriteFile("src", "new bytes");
  // The file in the way is longer than the source, 25 bytes against 9: an overwrite that did not
  // truncate would leave old bytes at the end, and the comparison of the full content catches that
  // as well as a replacement.
  dir.WriteFile("taken", "an unrelated, longer file");
  auto status = fsys->Copy(dir.Join("src"), dir.Join("taken"));
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error() == ErrExist);
  EXPECT_EQ(status.error().Message(), "file already exists");
  EXPECT_EQ(dir.ReadFile("taken"), "an unrelated, longer file");

  // Onto itself: refused, and the content stays as it was.
  status = fsys->Copy(dir.Join("src"), dir.Join("src"));
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error() == ErrExist);
  EXPECT_EQ(dir.ReadFile("src"), "new bytes");
}

TEST_F(FsTest, CopyFailures) {
  auto missing = fsys->Copy(dir.Join("nope"), dir.Join("dst"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().Message().find(dir.Join("nope")), std::string::npos);
  EXPECT_FALSE(dir.Exists("dst"));

  dir.WriteFile("src", "x");
  auto noDir = fsys->Copy(dir.Join("src"), dir.Join("no/such/dir/dst"));
  ASSERT_FALSE(noDir.has_value());
  // A missing parent folder must not pass for a taken name, or a caller that reacts to ErrExist
  // would take the wrong path.
  EXPECT_FALSE(noDir.error() == ErrExist);
}

// A taken name is refused when the copy starts, before anything is made
// for it; a folder takes a name as a file does.
TEST_F(FsTest, StartCopyRefusesATakenName) {
  dir.WriteFile("src", "new");
  dir.WriteFile("a", "keep");
  dir.MakeDir("folder");
  for (const char* taken : {"a", "folder"}) {
    // Fill and Publish are not called here, so the refusal has to come from StartCopy itself.
    auto copy = fs.StartCopy(dir.Join("src"), dir.Join(taken));
    ASSERT_FALSE(copy.has_value()) << taken;
    EXPECT_TRUE(copy.error() == ErrExist) << taken << ": " << copy.error().Message();
  }
  EXPECT_EQ(dir.ReadFile("a"), "keep");
  EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"a", "folder/", "src"}));  // no temporary
}

TEST_F(FsTest, OpenHandsOutRegularFilesOnly) {
  dir.MakeDir("folder");
  auto folder = fs.Open(dir.Join("folder"));
  ASSERT_FALSE(folder.has_value());
  EXPECT_TRUE(folder.error() == ErrNotRegular) << folder.error().Message();
  auto missing = fs.Open(dir.Join("missing"));
  ASSERT_FALSE(missing.has_value());
  // Absent and not regular are told apart by the kind of error; only the folder gives
  // ErrNotRegular.
  EXPECT_FALSE(missing.error() == ErrNotRegular);
  EXPECT_NE(missing.error().Message().find(dir.Join("missing")), std::string::npos);
}

TEST_F(FsTest, RenameNeverReplaces) {
  dir.WriteFile("a", "A");
  dir.WriteFile("b", "B");
  auto status = fs.Rename(dir.Join("a"), dir.Join("b"));
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error() == ErrExist);
  EXPECT_EQ(dir.ReadFile("a"), "A");
  EXPECT_EQ(dir.ReadFile("b"), "B");

  ASSERT_TRUE(fs.Rename(dir.Join("a"), dir.Join("c")).has_value());
  EXPECT_FALSE(dir.Exists("a"));
  EXPECT_EQ(dir.ReadFile("c"), "A");

  // The rename above moved a to c, so the source is now missing. This has to fail as something
  // other than a taken name.
  auto gone = fs.Rename(dir.Join("a"), dir.Join("d"));
  ASSERT_FALSE(gone.has_value());
  EXPECT_FALSE(gone.error() == ErrExist);
  EXPECT_NE(gone.error().Message().find("rename"), std::string::npos);

  auto noDir = fs.Rename(dir.Join("c"), dir.Join("missing/d"));
  ASSERT_FALSE(noDir.has_value());
  EXPECT_EQ(dir.ReadFile("c"), "A");
}

TEST_F(FsTest, SameFile) {
  dir.WriteFile("a", "same bytes");
  dir.WriteFile("b", "same bytes");
  EXPECT_TRUE(*fs.SameFile(dir.Join("a"), dir.Join("a")));
  EXPECT_FALSE(*fs.SameFile(dir.Join("a"), dir.Join("b")));
  // The results are dereferenced without a check, so a missing second path has to be answered with
  // false and not with an error. Equal content does not count either, as a and b show.
  EXPECT_FALSE(*fs.SameFile(dir.Join("a"), dir.Join("missing")));
  EXPECT_FALSE(*fs.SameFile(dir.Join("a"), dir.Join("no/such/dir/a")));
}

TEST_F(FsTest, StatFollowsAndReports) {
  dir.WriteFile("f.txt", "12345");
  dir.MakeDir("sub");
  auto f = fs.Stat(dir.Join("f.txt"));
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(f->is_regular);
  EXPECT_FALSE(f->is_dir);
  EXPECT_EQ(f->size, 5);
  auto d = fs.Stat(dir.Join("sub"));
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(d->is_dir);
  EXPECT_FALSE(d->is_regular);
  auto missing = fs.Stat(dir.Join("nope"));
  ASSERT_FALSE(missing.has_value());
  const std::string& msg = missing.error().Message();
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  // The system's own wording after the colon is left open.
  EXPECT_EQ(msg.rfind("stat " + dir.Join("nope") + ": ", 0), 0U) << msg;
}

TEST_F(FsTest, ListingIsCompleteAndSortedByBytes) {
  for (const char* name : {"a.jpg", "B.jpg", ".hidden", "_x", "Z", "é.png", "日本.gif", "😀.bmp"}) {
    dir.WriteFile(name, "x");
  }
  dir.MakeDir("dir");
  auto entries = fsys->GetAfs().ReadDir(dir.Path());
  ASSERT_TRUE(entries.has_value());
  std::vector<std::string> names;
  for (const auto& e : *entries) {
    names.push_back(e.name);
    EXPECT_EQ(e.is_dir, e.name == "dir") << e.name;
  }
  // Order by UTF-8 bytes, not by alphabet: the dot is 0x2E, B is 0x42, Z is 0x5A, the underscore
  // is 0x5F and a is 0x61, so capitals come before small letters. Names starting with a non-ASCII
  // character follow, from 0xC3 up to 0xF0.
  const std::vector<std::string> want{".hidden", "B.jpg", "Z",        "_x",   "a.jpg",
                                      "dir",     "é.png", "日本.gif", "😀.bmp"};
  EXPECT_EQ(names, want);

  auto missing = fsys->GetAfs().ReadDir(dir.Join("nope"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().Message().find(dir.Join("nope")), std::string::npos);
}

TEST_F(FsTest, NonAsciiNamesRoundTrip) {
  const std::string name = "日本 é 😀.jpg";
  dir.WriteFile(name, "bytes");
  auto info = fs.Stat(dir.Join(name));
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->is_regular);
  // The copy has to come before the rename, which takes the source's name away. The emoji lies
  // outside the basic plane, so it needs four bytes in UTF-8 and a surrogate pair in UTF-16.
  ASSERT_TRUE(fsys->Copy(dir.Join(name), dir.Join("copie é.jpg")).has_value());
  ASSERT_TRUE(fs.Rename(dir.Join(name), dir.Join("moved 😀.jpg")).has_value());
  EXPECT_EQ(dir.ReadFile("moved 😀.jpg"), "bytes");
  EXPECT_EQ(dir.ReadFile("copie é.jpg"), "bytes");
}

}  // namespace
}  // namespace tarvex::filesystem
