// Two runs side by side where copies go through named temporary files (as
// on every system without unnamed files): one copies into a folder while the
// other moves whatever it finds there, round after round. The moving run
// never takes a copy in the making for a file, so no temporary ever gets a
// lasting name, no copy fails, and nothing is lost.

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "e2e/run_helpers.hpp"
#include "support/capture.hpp"
#include "support/refusing_posix.hpp"
#include "support/tempdir.hpp"

namespace tarvex::app {
namespace {

using nlohmann::json;
using testing::Capture;
using testing::TempDir;

// Runs one command over path with the named-temporary copies, and appends
// its lines to the files out and err.
void runOnce(command::Command cmd, const std::string& path, const std::string& tmpl,
             const std::string& outFile, const std::string& errFile) {
  auto options = options::New();
  options->Paths = {path};
  options->Command = cmd;
  options->Template = template_::New(tmpl);
  auto out = std::make_shared<Capture>();
  auto err = std::make_shared<Capture>();
  auto logger = logger::Logger::NewWithWriters(
      out, err, [](int) {}, err);
  logger->SetJSONFormatter();
  auto fsys =
      filesystem::Filesystem::New(filesystem::faults::NewRefusingFs({.unnamed_files = true}));
  New(options, fsys, detector::New(fsys, {}), logger)->Run();
  std::ofstream(outFile, std::ios::app) << out->Text();
  std::ofstream(errFile, std::ios::app) << err->Text();
}

bool stopped(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;
}

std::vector<json> linesOf(const std::string& file) {
  std::ifstream in(file);
  return e2e::parseLines(std::string(std::istreambuf_iterator<char>(in), {}));
}

TEST(TemporariesRaceTest, AMovingRunBesideACopyingOneNeverTakesACopyInTheMaking) {
  constexpr int kFiles = 300;
  TempDir dir;
  TempDir report;
  // Each file its own size, and long enough that its copy takes a while.
  std::map<std::string, int> which;  // content to file number
  for (int i = 0; i < kFiles; ++i) {
    const std::string bytes =
        e2e::Png(static_cast<std::uint32_t>(i + 1), 1) + std::string(64 * 1024, 'x');
    dir.WriteFile("in/s" + std::to_string(i) + ".png", bytes);
    which[bytes] = i;
  }
  dir.MakeDir("out");

  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  const pid_t mover = ::fork();
  ASSERT_GE(mover, 0);
  if (mover == 0) {
    ::close(stop[1]);
    int rounds = 0;
    while (!stopped(stop[0]) || rounds == 0) {
      runOnce(command::CommandMove, dir.Join("out"), "B{width}x{height}{extension}",
              report.Join("move.out"), report.Join("move.err"));
      ++rounds;
    }
    std::_Exit(0);
  }
  ::close(stop[0]);
  const pid_t copier = ::fork();
  ASSERT_GE(copier, 0);
  if (copier == 0) {
    runOnce(command::CommandCopy, dir.Join("in"), "../out/{name}{extension}",
            report.Join("copy.out"), report.Join("copy.err"));
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(copier, &status, 0), copier);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(stop[1]);
  ASSERT_EQ(::waitpid(mover, &status, 0), mover);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The mover once more, now that every copy has its name.
  runOnce(command::CommandMove, dir.Join("out"), "B{width}x{height}{extension}",
          report.Join("move.out"), report.Join("move.err"));

  EXPECT_EQ(linesOf(report.Join("copy.out")).size(), static_cast<std::size_t>(kFiles));
  for (const json& line : linesOf(report.Join("copy.err"))) {
    ADD_FAILURE() << "a copy failed: " << line.dump();
  }
  // The mover's only errors are its own moved files, met again.
  for (const json& line : linesOf(report.Join("move.err"))) {
    EXPECT_EQ(line["msg"], "file name already contains dimensions") << line.dump();
  }
  // Every copy once, under the name the mover gave it; no temporary left.
  std::vector<int> seen(kFiles, 0);
  for (const std::string& name : dir.Tree("out")) {
    EXPECT_FALSE(name.ends_with(".tarvex-tmp")) << name;
    auto it = which.find(dir.ReadFile("out/" + name));
    ASSERT_NE(it, which.end()) << name;
    EXPECT_EQ(name, "B" + std::to_string(it->second + 1) + "x1.png");
    ++seen[static_cast<std::size_t>(it->second)];
  }
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(seen[static_cast<std::size_t>(i)], 1) << "s" << i << ".png";
  }
  EXPECT_EQ(dir.Tree("in").size(), static_cast<std::size_t>(kFiles));
}

}  // namespace
}  // namespace tarvex::app
