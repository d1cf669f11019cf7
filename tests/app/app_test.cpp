// The run over a file system in memory: its lines and what it leaves in the
// folders when a listing, a copy or a rename fails.

#include "app/app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/fakefs.hpp"
#include "console/console.hpp"
#include "e2e/run_helpers.hpp"
#include "support/capture.hpp"

namespace tarvex::app {
namespace {

namespace fp = filesystem::path;
using nlohmann::json;

using testing::Capture;

// The JSON lines of one run without their time, sorted, as lines of
// different files come in no fixed order.
struct Lines {
  std::vector<json> out;
  // The tests expect info lines in out and error lines in err, so a line sent to the wrong stream
  // fails both comparisons.
  std::vector<json> err;
};

// Orders lines by their dumped text. Expected and actual lines both pass through here, so the
// order in which workers finish does not matter, while a line logged twice still shows as a
// difference.
std::vector<json> sorted(std::vector<json> lines) {
  std::sort(lines.begin(), lines.end(),
            [](const json& a, const json& b) { return a.dump() < b.dump(); });
  return lines;
}

// The time differs from run to run, so it is checked for presence and then removed; what is left
// can be compared exactly.
std::vector<json> withoutTime(const std::string& text) {
  std::vector<json> lines = e2e::parseLines(text);
  for (json& line : lines) {
    EXPECT_TRUE(line.contains("time")) << line.dump();
    line.erase("time");
  }
  return sorted(std::move(lines));
}

// Runs the whole application over fs and returns what it logged. The caller keeps its own pointer
// to fs, so faults are injected before this call and the folders are inspected after it.
Lines run(const std::shared_ptr<testing::FakeFs>& fs, command::Command cmd,
          std::vector<std::string> paths, bool recursive = false) {
  auto options = options::New();
  options->Paths = std::move(paths);
  options->Command = cmd;
  options->Recursive = recursive;
  auto out = std::make_shared<Capture>();
  auto err = std::make_shared<Capture>();
  // The function given here ignores its int, and err is passed twice, so both of those writers end
  // up in Lines::err.
  auto logger = logger::Logger::NewWithWriters(
      out, err, [](int) {}, err);
  logger->SetJSONFormatter();
  auto fsys = filesystem::Filesystem::New(fs);
  // The detector and the run share one fsys, so both read the files held in memory.
  New(options, fsys, detector::New(fsys, {}), logger)->Run();
  return {withoutTime(out->Text()), withoutTime(err->Text())};
}

// A file's line: its fields, then the message and level.
json fileLine(const std::string& level, const std::string& msg, json fields) {
  // fields is a copy, so a caller may build several lines from one object; a level or msg already
  // in it is overwritten.
  fields["level"] = level;
  fields["msg"] = msg;
  return fields;
}

// An error line without fields, as a path or a folder gives it.
json pathError(const std::string& msg) { return json{{"level", "error"}, {"msg", msg}}; }

const std::string kRoot = testing::FakeFs::Root();
// Built from kRoot, so it has to stay below it: constants of one source file are initialized in
// the order they are written.
const std::string kPics = fp::Join(kRoot, "pics");
std::string at(const std::string& relative) { return fp::Join(kPics, relative); }

const std::string kPng = e2e::Png(3, 2);
const std::string kOtherPng = e2e::Png(3, 2, 7);
const std::string kGif = e2e::Gif(1, 1);

// A measured file of a walk fixture.
struct Image {
  std::string path;  // below /pics
  // Points at one of the constants above and does not own the bytes.
  const std::string* bytes;
  int width;
  int height;
  // The measured size goes before the extension: a.png of 3 by 2 becomes a_3x2.png.
  std::string renamed;  // below /pics
};

const Image kTree[] = {
    {"a.png", &kPng, 3, 2, "a_3x2.png"},
    {"one/b.gif", &kGif, 1, 1, "one/b_1x1.gif"},
    {"two/c.png", &kOtherPng, 3, 2, "two/c_3x2.png"},
    {"two/deep/d.gif", &kGif, 1, 1, "two/deep/d_1x1.gif"},
    {"two/e.gif", &kGif, 1, 1, "two/e_1x1.gif"},
    {"z.png", &kOtherPng, 3, 2, "z_3x2.png"},
};

struct WalkCase {
  const char* name;
  std::vector<std::string> paths;  // below /pics, "" for /pics itself
  bool recursive;
  std::string unlistable;         // below /pics
  // Compared as text with Image::path, so entries must be spelled as in kTree.
  std::vector<std::string> done;  // the files that get a line
};

// A folder that fails hides what lies below it: without "two", the recursive walk loses two/c.png,
// two/deep/d.gif and two/e.gif and keeps three of the six files. The last two cases are not
// recursive, so "two" given by path yields its own files but not those of two/deep.
const WalkCase kWalkCases[] = {
    {"a sub-folder of a recursive walk", {""}, true, "two", {"a.png", "one/b.gif", "z.png"}},
    {"a folder two levels down",
     {""},
     true,
     "two/deep",
     {"a.png", "one/b.gif", "two/c.png", "two/e.gif", "z.png"}},
    {"a folder given by path, before others",
     {"two", "one", "z.png"},
     false,
     "two",
     {"one/b.gif", "z.png"}},
    {"a folder given by path, between others",
     {"a.png", "two/deep", "two"},
     false,
     "two/deep",
     {"a.png", "two/c.png", "two/e.gif"}},
};

TEST(AppFaultTest, AFolderThatCannotBeListedGivesOneLineAndTheWalkGoesOn) {
  for (const WalkCase& c : kWalkCases) {
    for (command::Command cmd :
         {command::CommandList, command::CommandMove, command::CommandCopy}) {
      const std::string label(command::GetLabel(cmd));
      SCOPED_TRACE(std::string(c.name) + ", " + label);
      // A new file system for each command, as a move changes the files the next command would
      // need.
      auto fs = std::make_shared<testing::FakeFs>();
      for (const Image& image : kTree) {
        fs->AddFile(at(image.path), *image.bytes);
      }
      // Only the listing fails; the files below the folder still exist, so the checks further down
      // can show that they were left alone.
      fs->FailReadDir(at(c.unlistable));
      std::vector<std::string> paths;
      for (const std::string& p : c.paths) {
        paths.push_back(p.empty() ? kPics : at(p));
      }

      Lines lines = run(fs, cmd, paths, c.recursive);

      // Exactly one line, also when the failing folder has sub-folders, and without command or
      // path fields, since it concerns no single image.
      EXPECT_EQ(lines.err,
                std::vector<json>{pathError("open " + at(c.unlistable) + ": permission denied")});
      std::vector<json> want;
      for (const Image& image : kTree) {
        const bool done = std::find(c.done.begin(), c.done.end(), image.path) != c.done.end();
        if (done) {
          want.push_back(fileLine("info", fp::Base(image.path),
                                  {{"command", label},
                                   {"path", at(image.path)},
                                   {"width", image.width},
                                   {"height", image.height},
                                   {"new_path", at(image.renamed)}}));
        }
        // A file the walk did not reach is left as it was; the others are
        // renamed or copied as the command asks.
        const bool gone = done && cmd == command::CommandMove;
        const bool added = done && cmd != command::CommandList;
        EXPECT_EQ(fs->Bytes(at(image.path)).has_value(), !gone) << image.path;
        // A list leaves just the old name, a copy both names, a move just the new one. For a file
        // that was not reached, the new name must not exist.
        EXPECT_EQ(fs->Bytes(at(image.renamed)),
                  added ? std::optional<std::string>(*image.bytes) : std::nullopt)
            << image.renamed;
      }
      EXPECT_EQ(lines.out, sorted(want));
    }
  }
}

// The folder of the move and copy faults: the file b.gif meets the fault,
// a.png and c.png around it are done.
struct FaultCase {
  const char* name;
  command::Command cmd;
  std::function<void(testing::FakeFs&)> inject;
  std::string error;               // the message of b.gif's line
  // Sorted, as Names returns them and the comparison is exact.
  std::vector<std::string> names;  // in /pics afterwards
  // StartCopy counts a temporary only after its check for a taken name: 3 when b.gif's copy fails
  // later, 2 when its name was taken from the start, 0 for renames.
  int temporaries;                 // copies started
};

// Not a picture, so b_1x1.gif is expected to get no line of its own in the cases where it already
// lies in the listed folder.
const std::string kTaken = "a file that was there before";

std::vector<FaultCase> faultCases() {
  const std::string dest = at("b_1x1.gif");
  const std::string full = "write " + dest + ": no space left on device";
  const std::vector<std::string> copied = {"a.png", "a_3x2.png", "b.gif", "c.png", "c_3x2.png"};
  const std::vector<std::string> copiedTaken = {"a.png",     "a_3x2.png", "b.gif",
                                                "b_1x1.gif", "c.png",     "c_3x2.png"};
  const std::vector<std::string> moved = {"a_3x2.png", "b.gif", "c_3x2.png"};
  const std::vector<std::string> movedTaken = {"a_3x2.png", "b.gif", "b_1x1.gif", "c_3x2.png"};
  // dest and n are captured by value because the returned function is called after faultCases has
  // ended. The fake copy writes up to 7 bytes at a time, so with a limit of 10 the first write
  // fits and the second stores 3 bytes before it fails.
  auto failAfter = [dest](std::size_t n) {
    return [dest, n](testing::FakeFs& fs) { fs.FailCopyAfter(dest, n); };
  };
  // Taken before the run, so StartCopy refuses; TakeWhileCopying instead puts the file there at
  // the end of Fill, so that Publish has to refuse.
  auto take = [dest](testing::FakeFs& fs) { fs.AddFile(dest, kTaken); };
  return {
      {"a copy that fails at once", command::CommandCopy, failAfter(0), full, copied, 3},
      {"a copy that fails part way", command::CommandCopy, failAfter(10), full, copied, 3},
      {"a copy that fails before its last byte", command::CommandCopy, failAfter(kGif.size() - 1),
       full, copied, 3},
      {"a copy whose name is taken while it is written", command::CommandCopy,
       [dest](testing::FakeFs& fs) { fs.TakeWhileCopying(dest, kTaken); }, "file already exists",
       copiedTaken, 3},
      {"a copy onto a taken name", command::CommandCopy, take, "file already exists", copiedTaken,
       2},
      {"a refused rename", command::CommandMove,
       [](testing::FakeFs& fs) { fs.RefuseRename(at("b.gif")); },
       "rename " + at("b.gif") + " " + dest + ": permission denied", moved, 0},
      {"a rename onto a taken name", command::CommandMove, take, "file already exists", movedTaken,
       0},
  };
}

TEST(AppFaultTest, AFileWhoseCopyOrRenameFailsGetsAnErrorLineAndKeepsItsName) {
  // With 10 bytes or fewer, the copy limited to 10 would succeed and its case would test nothing.
  ASSERT_GT(kGif.size(), 10U);
  for (const FaultCase& c : faultCases()) {
    SCOPED_TRACE(c.name);
    const std::string label(command::GetLabel(c.cmd));
    auto fs = std::make_shared<testing::FakeFs>();
    fs->AddFile(at("a.png"), kPng);
    fs->AddFile(at("b.gif"), kGif);
    fs->AddFile(at("c.png"), kOtherPng);
    c.inject(*fs);

    Lines lines = run(fs, c.cmd, {kPics});

    auto fields = [&](const std::string& name, int width, int height, const std::string& renamed) {
      return json{{"command", label},
                  {"path", at(name)},
                  {"width", width},
                  {"height", height},
                  {"new_path", at(renamed)}};
    };
    // The fault comes after b.gif was measured, so its error line still carries the size and the
    // intended new path; the message takes the place of the file name.
    EXPECT_EQ(lines.err,
              std::vector<json>{fileLine("error", c.error, fields("b.gif", 1, 1, "b_1x1.gif"))});
    EXPECT_EQ(lines.out, sorted({fileLine("info", "a.png", fields("a.png", 3, 2, "a_3x2.png")),
                                 fileLine("info", "c.png", fields("c.png", 3, 2, "c_3x2.png"))}));
    // No partial copy under the new name and no temporary beside it.
    EXPECT_EQ(fs->Names(kPics), c.names);
    EXPECT_EQ(fs->Temporaries(), c.temporaries);
    EXPECT_EQ(fs->Bytes(at("b.gif")), kGif);
    EXPECT_EQ(fs->Bytes(at("a_3x2.png")), kPng);
    EXPECT_EQ(fs->Bytes(at("c_3x2.png")), kOtherPng);
    // Derived from the expected names, so a case states only there whether b_1x1.gif exists. If it
    // does, it must hold the earlier bytes, not those of b.gif.
    const bool taken = std::find(c.names.begin(), c.names.end(), "b_1x1.gif") != c.names.end();
    EXPECT_EQ(fs->Bytes(at("b_1x1.gif")),
              taken ? std::optional<std::string>(kTaken) : std::nullopt);
  }
}

TEST(AppListTest, AMixedFolderGivesALineForEveryImageAndChangesNothing) {
  auto fs = std::make_shared<testing::FakeFs>();
  const std::string truncated = kPng.substr(0, 20);  // the signature and a cut IHDR
  const std::vector<std::pair<std::string, std::string>> files = {
      {"photo.png", kPng},         {"anim.gif", kGif},
      {"done_3x2.png", kOtherPng}, {"notes.txt", "not a picture\n"},
      {"empty.png", ""},           {"cut.png", truncated},
      {"sub/inner.png", kPng},
  };
  for (const auto& [name, bytes] : files) {
    fs->AddFile(at(name), bytes);
  }

  // Not recursive, so sub/inner.png gets no line.
  Lines lines = run(fs, command::CommandList, {kPics});

  auto fields = [](const std::string& name) {
    return json{{"command", "list"}, {"path", at(name)}};
  };
  auto measured = [&](const std::string& name, int width, int height) {
    json f = fields(name);
    f["width"] = width;
    f["height"] = height;
    return f;
  };
  json photo = measured("photo.png", 3, 2);
  photo["new_path"] = at("photo_3x2.png");
  json anim = measured("anim.gif", 1, 1);
  anim["new_path"] = at("anim_1x1.gif");
  // done_3x2.png already carries its size and so has no new_path. notes.txt and empty.png appear
  // in neither stream.
  EXPECT_EQ(lines.out,
            sorted({fileLine("info", "photo.png", photo), fileLine("info", "anim.gif", anim),
                    fileLine("info", "done_3x2.png", measured("done_3x2.png", 3, 2))}));
  // The cut file could not be measured, so its line has no width, height or new_path.
  EXPECT_EQ(lines.err, std::vector<json>{fileLine("error", "unexpected EOF", fields("cut.png"))});
  EXPECT_EQ(fs->Names(kPics),
            (std::vector<std::string>{"anim.gif", "cut.png", "done_3x2.png", "empty.png",
                                      "notes.txt", "photo.png", "sub"}));
  for (const auto& [name, bytes] : files) {
    EXPECT_EQ(fs->Bytes(at(name)), bytes) << name;
  }
  EXPECT_EQ(fs->Names(at("sub")), std::vector<std::string>{"inner.png"});
}

}  // namespace
}  // namespace tarvex::app
