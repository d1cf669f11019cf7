// The processing commands run as a user runs them: in a temporary folder,
// checking the log lines, the exit status and the files left behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "e2e/run_helpers.hpp"

namespace tarvex::e2e {
namespace {

using nlohmann::json;
using testing::TempDir;
using Keys = std::vector<std::string>;

// The files below dir (no folders) with their bytes.
std::map<std::string, std::string> files(const TempDir& dir) {
  // The keys are the names as Tree gives them, relative to dir, so comparing two of these maps
  // checks names and bytes at once.
  std::map<std::string, std::string> out;
  for (const auto& name : dir.Tree()) {
    // Tree marks a folder with a trailing '/', and a folder has no bytes to read.
    if (!name.empty() && name.back() != '/') {
      out[name] = dir.ReadFile(name);
    }
  }
  return out;
}

// Drops the names and keeps the bytes, so that a tree can be compared before and after renames. A
// multiset counts files with equal bytes separately, so losing one of them would still show.
std::multiset<std::string> contents(const std::map<std::string, std::string>& tree) {
  std::multiset<std::string> out;
  for (const auto& [name, bytes] : tree) {
    out.insert(bytes);
  }
  return out;
}

class RunTest : public ::testing::Test {
 protected:
  TempDir dir;
  const std::string photo = Png(64, 48, 1);
};

TEST_F(RunTest, ListReportsTheNewPathAndChangesNothing) {
  dir.WriteFile("photo.png", photo);
  dir.WriteFile("notes.txt", "just text, not an image\n");
  dir.WriteFile("anim.gif", Gif(7, 9));
  auto before = files(dir);

  // No path is given, so the run takes its current folder; the paths it logs are nevertheless the
  // full ones, as the checks on path and new_path below show.
  auto run = RunJSON("list", {}, inDir(dir.Path()));
  EXPECT_EQ(run.result.err, "");
  ASSERT_EQ(run.out.size(), 2U) << run.result.out;
  // The walk hands files on in byte order, but the lines come in any order.
  std::sort(run.out.begin(), run.out.end(),
            [](const json& a, const json& b) { return a["msg"] < b["msg"]; });
  // After the sort anim.gif is at 0 and photo.png at 1. The text file gave no line at all, neither
  // here nor among the errors.
  const json& line = run.out[1];
  EXPECT_EQ(line["level"], "info");
  EXPECT_EQ(line["msg"], "photo.png");
  EXPECT_EQ(line["command"], "list");
  EXPECT_EQ(line["path"], join(dir, "photo.png"));
  EXPECT_EQ(line["width"], 64);
  EXPECT_EQ(line["height"], 48);
  EXPECT_EQ(line["new_path"], join(dir, "photo_64x48.png"));
  // A json object iterates its keys in sorted order, so the expected keys are written
  // alphabetically, whatever order the line had.
  EXPECT_EQ(fieldKeys(line), (Keys{"command", "height", "new_path", "path", "width"}));
  EXPECT_EQ(run.out[0]["new_path"], join(dir, "anim_7x9.gif"));
  EXPECT_EQ(files(dir), before);
}

TEST_F(RunTest, TextLinesCarryTheFields) {
  dir.WriteFile("photo.png", photo);
  auto result = testing::RunTarvex({"list", dir.Path()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const std::string& out = result.out;
  ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  // "[YYYY-MM-DD hh:mm:ss] " and then the level, message and fields.
  ASSERT_GT(out.size(), 22U);
  EXPECT_EQ(out[0], '[');
  // The time stamp takes 19 characters after the '[', at 1 to 19, so "] " stands at 20 and 21 and
  // the rest begins at 22. The size check above must come first, because substr throws when its
  // start lies past the end.
  EXPECT_EQ(out.substr(20, 2), "] ");
  const std::string rest = out.substr(22);
  EXPECT_NE(rest.find("INFO"), std::string::npos);
  EXPECT_NE(rest.find("[photo.png]"), std::string::npos);
  // The space after the number makes this match a whole field value; the 64 in photo_64x48.png is
  // followed by an x.
  EXPECT_NE(rest.find("=64 "), std::string::npos);
  EXPECT_NE(rest.find("new_path"), std::string::npos);
  EXPECT_NE(rest.find("photo_64x48.png"), std::string::npos);
  // The newline pins the command as the last field of the line.
  EXPECT_NE(rest.find("=list\n"), std::string::npos);
}

TEST_F(RunTest, MoveThenMoveAgainThenList) {
  dir.WriteFile("photo.png", photo);
  auto run = RunJSON("move", {dir.Path()});
  EXPECT_EQ(run.result.err, "");
  ASSERT_EQ(run.out.size(), 1U);
  EXPECT_EQ(run.out[0]["msg"], "photo.png");
  EXPECT_EQ(run.out[0]["command"], "move");
  EXPECT_EQ(run.out[0]["path"], join(dir, "photo.png"));
  EXPECT_EQ(run.out[0]["new_path"], join(dir, "photo_64x48.png"));
  // Comparing the whole map also shows that the old name is gone and the bytes are unchanged.
  EXPECT_EQ(files(dir), (std::map<std::string, std::string>{{"photo_64x48.png", photo}}));

  // The name carries the dimensions now.
  run = RunJSON("move", {dir.Path()});
  EXPECT_EQ(run.result.out, "");
  ASSERT_EQ(run.err.size(), 1U);
  // This refers into run.err, so it must not be used once run is assigned again below.
  const json& refused = run.err[0];
  EXPECT_EQ(refused["level"], "error");
  EXPECT_EQ(refused["msg"], "file name already contains dimensions");
  EXPECT_EQ(refused["path"], join(dir, "photo_64x48.png"));
  EXPECT_EQ(fieldKeys(refused), (Keys{"command", "height", "path", "width"}));
  EXPECT_EQ(refused["width"], 64);

  // Unlike move, list does not treat a name with dimensions as an error: it gives an ordinary
  // line, only without new_path.
  run = RunJSON("list", {dir.Path()});
  EXPECT_EQ(run.result.err, "");
  ASSERT_EQ(run.out.size(), 1U);
  EXPECT_EQ(run.out[0]["msg"], "photo_64x48.png");
  EXPECT_EQ(fieldKeys(run.out[0]), (Keys{"command", "height", "path", "width"}));
  EXPECT_EQ(files(dir), (std::map<std::string, std::string>{{"photo_64x48.png", photo}}));
}

TEST_F(RunTest, CopyThenCopyAgain) {
  dir.WriteFile("photo.png", photo);
  auto run = RunJSON("copy", {}, inDir(dir.Path()));
  EXPECT_EQ(run.result.err, "");
  ASSERT_EQ(run.out.size(), 1U);
  EXPECT_EQ(run.out[0]["command"], "copy");
  EXPECT_EQ(run.out[0]["new_path"], join(dir, "photo_64x48.png"));
  const std::map<std::string, std::string> both{{"photo.png", photo}, {"photo_64x48.png", photo}};
  EXPECT_EQ(files(dir), both);

  // Again: the copy is already named, and the original's new name is taken.
  run = RunJSON("copy", {}, inDir(dir.Path()));
  EXPECT_EQ(run.result.out, "");
  ASSERT_EQ(run.err.size(), 2U) << run.result.err;
  std::map<std::string, json> byPath;
  for (const auto& line : run.err) {
    // The two error lines may come in either order, so they are looked up by path.
    byPath[line["path"]] = line;
  }
  const json& named = byPath[join(dir, "photo_64x48.png")];
  EXPECT_EQ(named["msg"], "file name already contains dimensions");
  EXPECT_FALSE(named.contains("new_path"));
  // Adding to a std::map does not move its other elements, so the reference named stays valid
  // across this lookup.
  const json& taken = byPath[join(dir, "photo.png")];
  EXPECT_EQ(taken["msg"], "file already exists");
  // This refusal came with a new name worked out, so the line tells which one was taken; the
  // refusal of the already named copy has none to tell.
  EXPECT_EQ(taken["new_path"], join(dir, "photo_64x48.png"));
  EXPECT_EQ(fieldKeys(taken), (Keys{"command", "height", "new_path", "path", "width"}));
  EXPECT_EQ(files(dir), both);
}

// The temporary files of copies in the making, another run's or one left by
// a run that was killed, are passed over without a line as unsupported files
// are, whether met in a folder or given by path; the names that only look
// like them are processed.
TEST_F(RunTest, TemporaryFilesOfCopiesAreNeverTouched) {
  // The names differ in their first character and in the length of the hexadecimal part, 17 digits
  // in the first two and 18 in the third.
  const std::string temporaries[] = {
      ".f1_64x48.png.0123456789abcdef0.tarvex-tmp",
      "~f1_64x48.png.0123456789abcdef0.tarvex-tmp",
      ".photo.png.fedcba98765432101a.tarvex-tmp",
  };
  for (const char* command : {"list", "move", "copy"}) {
    // Each command gets a fresh folder, since the files that move and copy leave would otherwise
    // count in the next round.
    TempDir here;
    std::map<std::string, std::string> left;
    for (const auto& name : temporaries) {
      // The bytes are a valid image, so only the name can be the reason that such a file is passed
      // over.
      here.WriteFile(name, photo);
      left[name] = photo;
    }
    here.WriteFile("look.tarvex-tmp", photo);  // not the shape of a temporary
    const std::string tmpl = "B{width}x{height}{extension}";
    // The first temporary is met twice, in the folder and by its own path. For look.tarvex-tmp the
    // template gives B64x48.tarvex-tmp, since its extension is .tarvex-tmp.
    auto run = RunJSON(command, {"-t", tmpl, here.Path(), here.Join(temporaries[0])});
    EXPECT_EQ(run.result.err, "") << command;
    ASSERT_EQ(run.out.size(), 1U) << command << ": " << run.result.out;
    EXPECT_EQ(run.out[0]["msg"], "look.tarvex-tmp") << command;
    // The expected files follow from the command: list leaves only the old name, move only the new
    // one, and copy both.
    if (std::string(command) != "move") {
      left["look.tarvex-tmp"] = photo;
    }
    if (std::string(command) != "list") {
      left["B64x48.tarvex-tmp"] = photo;
    }
    EXPECT_EQ(files(here), left) << command;
  }
}

TEST_F(RunTest, RecursionThreeLevelsDeep) {
  for (const char* p : {"top.png", "a/one.png", "a/b/two.png", "a/b/c/three.png"}) {
    dir.WriteFile(p, Png(3, 2));
  }
  // Without -r only the files directly in the folder are processed.
  auto flat = RunJSON("list", {dir.Path()});
  ASSERT_EQ(flat.out.size(), 1U);
  EXPECT_EQ(flat.out[0]["msg"], "top.png");

  auto deep = RunJSON("move", {"-r", dir.Path()});
  EXPECT_EQ(deep.result.err, "");
  EXPECT_EQ(deep.out.size(), 4U);
  // The list is in byte order and includes the folders, which keep their names while the files in
  // them are renamed.
  const std::vector<std::string> want{
      "a/",         "a/b/", "a/b/c/", "a/b/c/three_3x2.png", "a/b/two_3x2.png", "a/one_3x2.png",
      "top_3x2.png"};
  EXPECT_EQ(dir.Tree(), want);
}

TEST_F(RunTest, PathsThatAreNotThere) {
  dir.WriteFile("photo.png", photo);
  const std::string missing = join(dir, "missing");
  // The missing path comes first, so the photo is renamed only if the run goes on after the error.
  auto run = RunJSON("move", {missing, dir.Join("photo.png")});
  ASSERT_EQ(run.err.size(), 1U) << run.result.err;
  EXPECT_EQ(run.err[0]["level"], "error");
  EXPECT_NE(run.err[0]["msg"].get<std::string>().find(missing), std::string::npos);
  // The path stands in the message text here, not in a field of its own.
  EXPECT_TRUE(fieldKeys(run.err[0]).empty());
  // The next path is processed all the same.
  ASSERT_EQ(run.out.size(), 1U);
  EXPECT_TRUE(dir.Exists("photo_64x48.png"));
}

TEST_F(RunTest, TemplatesWithFolders) {
  dir.WriteFile("sub/photo.png", photo);
  // Made beforehand, because a move does not create the folders that its template names.
  dir.MakeDir("sub/64x48");
  // The template is resolved from the folder of the file, not from the current one: sub/photo.png
  // becomes sub/64x48/photo.png.
  auto run = RunJSON("move", {"-t", "{width}x{height}/{name}{extension}", join(dir, "sub")});
  EXPECT_EQ(run.result.err, "");
  ASSERT_EQ(run.out.size(), 1U);
  EXPECT_EQ(run.out[0]["new_path"], join(dir, "sub/64x48/photo.png"));
  EXPECT_TRUE(dir.Exists("sub/64x48/photo.png"));

  // The file now lies in sub/64x48, so ../../ leads up to dir itself and the copy becomes
  // photo-64.png there.
  run = RunJSON("copy", {"--template", "../../{name}-{width}{extension}", join(dir, "sub/64x48")});
  ASSERT_EQ(run.out.size(), 1U) << run.result.err;
  EXPECT_EQ(dir.ReadFile("photo-64.png"), photo);

  // A folder that does not exist is not made.
  run = RunJSON("move", {"-t", "nowhere/{name}{extension}", join(dir, "photo-64.png")});
  ASSERT_EQ(run.err.size(), 1U);
  EXPECT_EQ(run.err[0]["new_path"], join(dir, "nowhere/photo-64.png"));
  EXPECT_EQ(fieldKeys(run.err[0]), (Keys{"command", "height", "new_path", "path", "width"}));
  run = RunJSON("copy", {"-t", "nowhere/{name}{extension}", join(dir, "photo-64.png")});
  ASSERT_EQ(run.err.size(), 1U);
  EXPECT_EQ(run.err[0]["new_path"], join(dir, "nowhere/photo-64.png"));
  // Checked after both the move and the copy have failed, so neither may have made the folder.
  EXPECT_FALSE(dir.Exists("nowhere"));
  EXPECT_EQ(dir.ReadFile("photo-64.png"), photo);
}

TEST_F(RunTest, ANewPathThatIsTheFileItselfLeavesItAlone) {
  dir.WriteFile("photo.png", photo);
  for (const char* command : {"copy", "move"}) {
    // There is no folder x; the new path is still reduced to photo.png, so it names the source.
    // Both commands can use the same file because neither changes it.
    auto run = RunJSON(command, {"-t", "x/../{name}{extension}", dir.Path()});
    EXPECT_EQ(run.result.err, "") << command;
    ASSERT_EQ(run.out.size(), 1U) << command;
    EXPECT_EQ(run.out[0]["new_path"], join(dir, "photo.png"));
    EXPECT_EQ(files(dir), (std::map<std::string, std::string>{{"photo.png", photo}})) << command;
  }
}

TEST_F(RunTest, AnUnrelatedFileUnderTheNewNameIsNeverTouched) {
  dir.WriteFile("photo.png", photo);
  dir.WriteFile("photo_64x48.png", "somebody else's file, longer than nothing");
  // Taken once for both commands: a refused copy or move must leave both files as they were, so
  // the second starts from the same state.
  const auto before = files(dir);
  for (const char* command : {"copy", "move"}) {
    auto run = RunJSON(command, {dir.Join("photo.png")});
    EXPECT_EQ(run.result.out, "");
    ASSERT_EQ(run.err.size(), 1U) << command;
    EXPECT_EQ(run.err[0]["msg"], "file already exists");
    EXPECT_EQ(run.err[0]["new_path"], join(dir, "photo_64x48.png"));
    EXPECT_EQ(files(dir), before) << command;
  }
}

TEST_F(RunTest, NoFileIsLostWhenManyFilesGetOneName) {
  constexpr unsigned kFiles = 20;
  for (unsigned i = 0; i < kFiles; ++i) {
    // The seed gives each file its own pixels, so bytes tell which file they came from. Counting
    // from 100 keeps the names equally long, img100.png to img119.png.
    dir.WriteFile("img" + std::to_string(100 + i) + ".png", Png(5, 5, i));
  }
  const auto before = files(dir);

  // The template leaves out the name, so all 20 files aim at same.png: one copy succeeds and 19
  // are refused.
  auto copy = RunJSON("copy", {"-t", "same{extension}", dir.Path()});
  EXPECT_EQ(copy.out.size(), 1U);
  EXPECT_EQ(copy.err.size(), kFiles - 1);
  for (const auto& line : copy.err) {
    EXPECT_EQ(line["msg"], "file already exists");
  }
  auto afterCopy = files(dir);
  ASSERT_EQ(afterCopy.size(), kFiles + 1);
  EXPECT_EQ(before.count(std::string("same.png")), 0U);
  // The winner must hold exactly the bytes of one original, not a mixture or a part of several.
  EXPECT_EQ(contents(before).count(afterCopy["same.png"]), 1U);
  afterCopy.erase("same.png");
  EXPECT_EQ(afterCopy, before);
  // The copy is removed so that the move starts from the same 20 files; left in place, it would
  // block the name for all of them.
  std::filesystem::remove(testing::U8Path(dir.Join("same.png")));

  auto move = RunJSON("move", {"-t", "same{extension}", dir.Path()});
  EXPECT_EQ(move.out.size(), 1U);
  EXPECT_EQ(move.err.size(), kFiles - 1);
  auto afterMove = files(dir);
  EXPECT_EQ(afterMove.size(), kFiles);
  // One file has a new name, so only the bytes are compared. A move that overwrote another file
  // would leave some bytes missing.
  EXPECT_EQ(contents(afterMove), contents(before));
  EXPECT_TRUE(afterMove.contains("same.png"));
}

TEST_F(RunTest, ManyMovesRacingForOneName) {
  constexpr unsigned kFiles = 300;
  for (unsigned i = 0; i < kFiles; ++i) {
    // Widths run from 1 to 300, so none is zero, each fits in 16 bits and no two files have the
    // same bytes.
    dir.WriteFile("f" + std::to_string(1000 + i) + ".gif",
                  Gif(static_cast<std::uint16_t>(i + 1), 1));
  }
  const auto before = files(dir);
  // Every file is measured at a different size, so every one of them is
  // renamed to the single name that the template gives.
  auto run = RunJSON("move", {"-t", "winner.gif", dir.Path()});
  EXPECT_EQ(run.out.size(), 1U);
  EXPECT_EQ(run.err.size(), kFiles - 1);
  std::set<std::string> paths;
  for (const auto& line : run.out) {
    paths.insert(line["path"]);
  }
  for (const auto& line : run.err) {
    EXPECT_EQ(line["msg"], "file already exists");
    paths.insert(line["path"]);
  }
  // There are 1 + 299 lines and 300 different paths among them, so each file was reported exactly
  // once, either as moved or as refused.
  EXPECT_EQ(paths.size(), kFiles);
  auto after = files(dir);
  EXPECT_EQ(after.size(), kFiles);
  EXPECT_EQ(contents(after), contents(before));
}

TEST_F(RunTest, NonAsciiNames) {
  // In UTF-8 these hold characters of two, three and four bytes, and the last name has a space as
  // well.
  const std::vector<std::string> names{"café.png", "日本.png", "😀 smile.png"};
  for (const auto& name : names) {
    dir.WriteFile(name, photo);
  }
  auto run = RunJSON("move", {dir.Path()});
  EXPECT_EQ(run.result.err, "");
  ASSERT_EQ(run.out.size(), names.size());
  std::set<std::string> messages;
  for (const auto& line : run.out) {
    messages.insert(line["msg"]);
  }
  EXPECT_EQ(messages, (std::set<std::string>{names.begin(), names.end()}));
  // Byte order again: c is 0x63, while the other two names begin with 0xE6 and 0xF0.
  const std::vector<std::string> want{"café_64x48.png", "日本_64x48.png", "😀 smile_64x48.png"};
  EXPECT_EQ(dir.Tree(), want);

  // The same names given one by one, in text lines too.
  auto result = testing::RunTarvex({"list", dir.Join("日本_64x48.png")});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("[日本_64x48.png]"), std::string::npos) << result.out;
}

// The photo is reached three times, twice by its path and once through its folder, and nothing
// merges the repeats. The test uses list because it leaves the file in place for the next time.
TEST_F(RunTest, AFileGivenTwiceIsProcessedTwice) {
  dir.WriteFile("photo.png", photo);
  auto run = RunJSON("list", {dir.Join("photo.png"), dir.Path(), dir.Join("photo.png")});
  EXPECT_EQ(run.out.size(), 3U);
}

}  // namespace
}  // namespace tarvex::e2e
