// Moves and copies of a run on a file system that can neither rename without
// replacing nor link, while another process holds the lock that guards such
// renames past its wait: each file gets an error line naming the wait, as any
// failed file does, and nothing is moved or copied.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/app.hpp"
#include "e2e/run_helpers.hpp"
#include "filesystem/rename_lock_posix.hpp"
#include "support/capture.hpp"
#include "support/lock_holder_posix.hpp"
#include "support/refusing_posix.hpp"
#include "support/tempdir.hpp"

namespace tarvex::app {
namespace {

using testing::Capture;

TEST(RenameLockAppTest, ALockHeldPastTheWaitGivesEachFileAnErrorLineNamingTheWait) {
  testing::TempDir base;
  filesystem::posix::SetRenameLockPlace({base.Path(), std::chrono::milliseconds(200)});
  // Made by a first rename, which the lock lets through.
  auto os = filesystem::faults::NewRefusingFs(
      {.unnamed_files = true, .noreplace_rename = true, .links = true});
  testing::TempDir first;
  first.WriteFile("a", "");
  ASSERT_TRUE(os->Rename(first.Join("a"), first.Join("b")).has_value());

  testing::LockHeldElsewhere holder(filesystem::posix::RenameLockFile(base.Path()));
  ASSERT_TRUE(holder.Held());

  for (command::Command cmd : {command::CommandMove, command::CommandCopy}) {
    testing::TempDir dir;
    for (int i = 0; i < 3; ++i) {
      dir.WriteFile("p" + std::to_string(i) + ".png", e2e::Png(4, 2));
    }
    auto options = options::New();
    options->Paths = {dir.Path()};
    options->Command = cmd;
    auto out = std::make_shared<Capture>();
    auto err = std::make_shared<Capture>();
    auto logger = logger::Logger::NewWithWriters(
        out, err, [](int) {}, err);
    logger->SetJSONFormatter();
    auto fsys = filesystem::Filesystem::New(os);
    New(options, fsys, detector::New(fsys, {}), logger)->Run();
    const std::string label = command::GetLabel(cmd);
    EXPECT_EQ(out->Text(), "") << label;
    const auto lines = e2e::parseLines(err->Text());
    ASSERT_EQ(lines.size(), 3U) << label << ": " << err->Text();
    for (const auto& line : lines) {
      EXPECT_EQ(line["level"], "error");
      const std::string msg = line["msg"];
      const std::string path = line["path"];
      const std::string target = line["new_path"];
      const std::string head = cmd == command::CommandMove
                                   ? "rename " + path + " " + target + ": not renamed: "
                                   : "copy to " + target + ": not copied: ";
      EXPECT_EQ(msg.rfind(head + "waited 200 ms for the lock that guards renames", 0), 0U) << msg;
    }
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"p0.png", "p1.png", "p2.png"})) << label;
  }

  EXPECT_TRUE(holder.Release());
  filesystem::posix::SetRenameLockPlace({});
}

}  // namespace
}  // namespace tarvex::app
