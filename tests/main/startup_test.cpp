/*
 * Runs the program's start-up inside the test process and checks what it prints, what it logs and
 * which status it returns. The fixture replaces the output streams, the configuration document,
 * the executable's path and the exit call with values and callbacks of its own. A test calls start
 * with the arguments that follow the program name and then reads the captured text.
 */
#include "main/startup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.hpp"

namespace tarvex::main {
namespace {

class Capture : public console::Writer {
 public:
  Status Write(std::string_view bytes) override {
    text += bytes;
    return {};
  }
  std::string text;
};

// Start-up over captured streams; a fatal line records its status instead of
// ending the test program.
class StartupTest : public ::testing::Test {
 protected:
  // Each call gets a new logger, and log_ is replaced by the error log of that run. out_, err_ and
  // exits_ keep growing across calls, so a test that runs start twice must clear them where that
  // matters.
  int start(std::vector<std::string> args, std::string_view document = config::EmbeddedDocument(),
            Result<std::string> executable = std::string("/opt/tarvex/bin/tarvex")) {
    auto outLog = std::make_shared<Capture>();
    auto errLog = std::make_shared<Capture>();
    Environment environment;
    environment.logger = logger::Logger::NewWithWriters(
        outLog, errLog, [this](int status) { exits_.push_back(status); });
    environment.output.out = [this](std::string_view s) { out_ += s; };
    environment.output.err = [this](std::string_view s) { err_ += s; };
    environment.document = document;
    environment.executable = [executable] { return executable; };
    // The program's name takes the first place, as in the arguments of main.
    args.insert(args.begin(), "tarvex");
    const int status = Start(args, environment);
    log_ = errLog->text;
    return status;
  }

  // The fatal line's message, between the brackets after the level.
  std::string fatalMessage() const {
    const std::string head = "FATAL\x1b[0m [";
    const auto begin = log_.find(head);
    // The search runs from the back, so a message may hold a bracket at the end of one of its own
    // lines.
    const auto end = log_.rfind("]\n");
    // Without a fatal line the result is empty. The last condition keeps the length below from
    // wrapping around when the only match lies before the message.
    if (begin == std::string::npos || end == std::string::npos || end < begin + head.size()) {
      return "";
    }
    return log_.substr(begin + head.size(), end - begin - head.size());
  }

  std::string out_, err_, log_;
  std::vector<int> exits_;
};

TEST_F(StartupTest, InvalidConfigurationEndsWithAFatalLine) {
  // Even a request for help fails, so the configuration is checked before the arguments are acted
  // on. The status appears twice: once through the exit callback, which returns here, and once as
  // the result of start.
  EXPECT_EQ(start({"-h"}, R"({"version": "2.0.0"})"), 1);
  EXPECT_EQ(fatalMessage(), "config.json: no platforms defined");
  EXPECT_EQ(exits_, std::vector<int>{1});
  EXPECT_EQ(out_, "");  // nothing else is done

  EXPECT_EQ(start({}, R"({"platforms": ["x"], "version": "2.0"})"), 0);
  EXPECT_NE(out_.find("VERSION:\n   2.0\n"), std::string::npos);
}

TEST_F(StartupTest, NameMemberRenamesEveryPage) {
  const char* document = R"({"platforms": ["x"], "version": "1.2.3", "NAME": "dimmer"})";
  EXPECT_EQ(start({}, document), 0);
  EXPECT_TRUE(out_.starts_with("NAME:\n   dimmer - A simple")) << out_;
  EXPECT_NE(out_.find("   dimmer [global options]"), std::string::npos);
  EXPECT_NE(out_.find("Use \"dimmer command --help\""), std::string::npos);
  // Without this the second page would follow the first, and the check of its beginning would look
  // at the old text.
  out_.clear();
  EXPECT_EQ(start({"list", "-h"}, document), 0);
  EXPECT_TRUE(out_.starts_with("NAME:\n   dimmer list - list files\n")) << out_;
}

TEST_F(StartupTest, VersionBlock) {
  EXPECT_EQ(start({"--version"}), 0);
  EXPECT_EQ(out_, "version: 2.0.0\nos_arch: " TARVEX_OS_ARCH
                  "\nbinary_path: /opt/tarvex/bin/tarvex\nbinary_directory: /opt/tarvex/bin\n");
  EXPECT_EQ(log_, "");
}

TEST_F(StartupTest, VersionBlockEscapesControlsOfThePath) {
  EXPECT_EQ(
      start({"--version"}, config::EmbeddedDocument(), std::string("/opt/a\nb\xc2\x9b/tarvex")), 0);
  EXPECT_EQ(out_, "version: 2.0.0\nos_arch: " TARVEX_OS_ARCH
                  "\nbinary_path: /opt/a\\nb\\u009b/tarvex\nbinary_directory: /opt/a\\nb\\u009b\n");
}

TEST_F(StartupTest, VersionBlockWithoutExecutablePath) {
  start({"-v"}, config::EmbeddedDocument(), std::unexpected(Error::New("no path here")));
  // The first two lines are already out when the path turns out to be missing; only the two that
  // need it are left out.
  EXPECT_EQ(out_, "version: 2.0.0\nos_arch: " TARVEX_OS_ARCH "\n");
  EXPECT_EQ(fatalMessage(), "no path here");
  EXPECT_EQ(exits_, std::vector<int>{1});
}

// An unknown topic gives status 3 and a plain message without a log line, while an unknown flag
// ends through the fatal line with status 1. That message shows one dash although two were typed.
TEST_F(StartupTest, ExitStatuses) {
  EXPECT_EQ(start({"photos"}), 3);
  EXPECT_EQ(err_, "No help topic for 'photos'\n");
  EXPECT_EQ(log_, "");
  EXPECT_EQ(start({"--bogus"}), 1);
  EXPECT_EQ(fatalMessage(), "flag provided but not defined: -bogus");
}

// The slash is kept when it is all that remains, and a name without a slash gives the current
// directory.
TEST(DirectoryOfTest, DropsTheLastElement) {
  EXPECT_EQ(directoryOf("/usr/bin/tarvex"), "/usr/bin");
  EXPECT_EQ(directoryOf("/tarvex"), "/");
  EXPECT_EQ(directoryOf("tarvex"), ".");
}

}  // namespace
}  // namespace tarvex::main
