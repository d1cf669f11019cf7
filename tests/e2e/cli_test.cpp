// The command line as a user meets it: help pages, the version block, usage
// errors, help-topic errors and exit statuses of the built program.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/program.hpp"
#include "support/tempdir.hpp"

namespace tarvex {
namespace {

using testing::RunTarvex;
using testing::TempDir;

// Compared byte for byte with the program's output, blanks and final empty line included. The
// version also stands in VersionBlock, so a new one changes both.
const std::string kRootPage =
    "NAME:\n"
    "   tarvex - A simple command-line utility that appends dimensions to image and video "
    "filenames\n"
    "\n"
    "USAGE:\n"
    "   tarvex [global options] [command [command options]] [directories or files...]\n"
    "\n"
    "VERSION:\n"
    "   2.0.0\n"
    "\n"
    "AUTHOR:\n"
    "   The tarvex developers <hello@tarvex.dev>\n"
    "\n"
    "COMMANDS:\n"
    "   list, ls       list files\n"
    "   move, mv       move (rename) files\n"
    "   copy, cp       copy files\n"
    "   install, in    install Windows context-menu shortcuts\n"
    "   uninstall, un  uninstall Windows context-menu shortcuts\n"
    "\n"
    "GLOBAL OPTIONS:\n"
    "   --help, -h     show help\n"
    "   --version, -v  print version\n"
    "\n"
    "HINT:\n"
    "   Use \"tarvex command --help\" for more information about a command.\n"
    "\n"
    "WEBSITE:\n"
    "   https://tarvex.dev\n"
    "\n"
    "SUPPORT:\n"
    "   https://github.com/tarvex/tarvex/issues\n"
    "\n";

// A command's page; the usage-error form lacks " [options]".
std::string processingPage(const std::string& name, const std::string& usage, bool usage_error) {
  return "NAME:\n"
         "   tarvex " +
         name + " - " + usage +
         "\n"
         "\n"
         "USAGE:\n"
         "   tarvex " +
         name + (usage_error ? "" : " [options]") +
         " [directories or files...]\n"
         "\n"
         "OPTIONS:\n"
         "   --recursive, -r               recursively process sub-directories\n"
         "   --template string, -t string  filename template (default: "
         "\"{name}_{width}x{height}{extension}\")\n"
         "   --json, -j                    format output as JSON\n"
         "   --help, -h                    show help\n";
}

// The option texts start two blanks after the longest label, so with --help alone the column is
// narrower than on the processing pages.
std::string installerPage(const std::string& name, const std::string& usage, bool usage_error) {
  return "NAME:\n"
         "   tarvex " +
         name + " - " + usage +
         "\n"
         "\n"
         "USAGE:\n"
         "   tarvex " +
         name + (usage_error ? "" : " [options]") +
         " [directories or files...]\n"
         "\n"
         "OPTIONS:\n"
         "   --help, -h  show help\n";
}

// Pages carry the full command name even when an alias was typed: "ls" shows this page, "mv" the
// move page.
const std::string kList = processingPage("list", "list files", false);
const std::string kListUsage = processingPage("list", "list files", true);
const std::string kMove = processingPage("move", "move (rename) files", false);
const std::string kCopy = processingPage("copy", "copy files", false);
const std::string kInstall =
    installerPage("install", "install Windows context-menu shortcuts", false);
const std::string kInstallUsage =
    installerPage("install", "install Windows context-menu shortcuts", true);
const std::string kUninstall =
    installerPage("uninstall", "uninstall Windows context-menu shortcuts", false);

// A fatal log line with its time stamp replaced by "[T]".
std::string fatal(const std::string& message) {
  // The escape sequences turn the level red and back. They are expected although the output is
  // captured and not shown on a terminal.
  return "[T] \x1b[31mFATAL\x1b[0m [" + message + "]\n";
}

// The message comes twice on the error stream, once after "Incorrect Usage" and once as the fatal
// line; the help page goes to the standard output.
std::string usageError(const std::string& message) {
  return "Incorrect Usage: " + message + "\n\n" + fatal(message);
}

// Replaces the "[YYYY-MM-DD hh:mm:ss]" head of every log line by "[T]".
std::string maskTimes(const std::string& text) {
  std::string masked;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // end lies just past the line feed, so the line keeps it; a last line without one runs to the
    // end of the text. Either way end is beyond start and the loop moves on.
    end = end == std::string::npos ? text.size() : end + 1;
    std::string_view line(text.data() + start, end - start);
    const std::string_view shape = "[0000-00-00 00:00:00]";
    // Also keeps line[i] below within the line, since a shorter one never enters the loop.
    bool stamped = line.size() >= shape.size();
    for (std::size_t i = 0; stamped && i < shape.size(); ++i) {
      // A "0" in the shape stands for any digit, other characters for themselves. Ranges are not
      // checked, so a month of 99 would pass.
      stamped = shape[i] == '0' ? (line[i] >= '0' && line[i] <= '9') : line[i] == shape[i];
    }
    // A line whose head differs in one character is copied unmasked, so a malformed stamp shows up
    // as a difference in the test.
    if (stamped) {
      masked += "[T]";
      line.remove_prefix(shape.size());
    }
    masked += line;
    start = end;
  }
  return masked;
}

// One command line and all it must give; args leaves out the program's own name.
struct Case {
  std::vector<std::string> args;
  std::string out;
  std::string err;  // time stamps masked
  int status;
};

// Brackets keep an empty argument visible: {""} gives "tarvex []", no arguments at all just
// "tarvex".
std::string describe(const std::vector<std::string>& args) {
  std::string text = "tarvex";
  for (const std::string& arg : args) {
    text += " [" + arg + "]";
  }
  return text;
}

// Runs the built program in a temporary folder and compares both streams, the exit status and the
// folder's tree with what a case expects.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Folders named like the paths the cases give, empty so that processing
    // finds nothing to report.
    for (const char* name : {"a", "b", "-x.jpg", "-5.jpg", "-", "photos", "list", "help"}) {
      dir_.MakeDir(name);
    }
    // Taken after the folders are made, so that check can tell whether a run added, removed or
    // renamed something.
    before_ = dir_.Tree();
  }

  // Uses EXPECT throughout, so one run reports all its differences. Cases share the folder, which
  // works because none of them may change it.
  void check(const Case& c) {
    SCOPED_TRACE(describe(c.args));
    const testing::ProgramResult result = RunTarvex(c.args, inDir());
    EXPECT_EQ(result.out, c.out);
    // The standard output is compared as it is; a stamped line there would fail the case.
    EXPECT_EQ(maskTimes(result.err), c.err);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(dir_.Tree(), before_);
  }

  // The cases give relative names such as "a", which are looked up in the temporary folder through
  // this working directory.
  testing::RunOptions inDir() const {
    testing::RunOptions options;
    options.cwd = dir_.Path();
    return options;
  }

  TempDir dir_;
  std::vector<std::string> before_;
};

// Three outcomes to keep apart: a wrong flag prints the page and ends with 1, an unknown command
// name ends with 3, and the same name after -h is a fatal line with 1. Help wins over what follows
// it: "-h --bogus" shows the page with status 0, while "--bogus" alone fails.
TEST_F(CliTest, RootLevel) {
  // Unknown flags are named with one dash however they were typed: "--bogus" is reported as
  // "-bogus". "-5.jpg" counts as a name, not as a flag.
  const Case cases[] = {
      {{}, kRootPage, "", 0},
      {{"-h"}, kRootPage, "", 0},
      {{"--help"}, kRootPage, "", 0},
      {{"--h"}, kRootPage, "", 0},
      {{"-help"}, kRootPage, "", 0},
      {{"-h=true"}, kRootPage, "", 0},
      {{"-v", "-h"}, kRootPage, "", 0},
      {{"--help", "--version"}, kRootPage, "", 0},
      {{"--bogus"}, kRootPage, usageError("flag provided but not defined: -bogus"), 1},
      {{"-h", "--bogus"}, kRootPage, "", 0},
      {{"-r", "list"}, kRootPage, usageError("flag provided but not defined: -r"), 1},
      {{"photos", "-r"}, kRootPage, usageError("flag provided but not defined: -r"), 1},
      {{"--version=maybe"},
       kRootPage,
       usageError("invalid value \"maybe\" for flag -version: parse error"),
       1},
      {{"photos"}, "", "No help topic for 'photos'\n", 3},
      {{"help"}, "", "No help topic for 'help'\n", 3},
      {{"LIST"}, "", "No help topic for 'LIST'\n", 3},
      {{"photos", "list"}, "", "No help topic for 'photos'\n", 3},
      {{"-5.jpg"}, "", "No help topic for '-5.jpg'\n", 3},
      {{"--", "photos"}, "", "No help topic for 'photos'\n", 3},
      {{""}, "", "No help topic for ''\n", 3},
      {{"f\xc3\xb6tos \xe6\x97\xa5"}, "", "No help topic for 'f\xc3\xb6tos \xe6\x97\xa5'\n", 3},
      {{"-h", "photos"}, "", fatal("No help topic for 'photos'"), 1},
      {{"-h", "list"}, kList, "", 0},
      {{"-h", "ls", "--bogus"}, kList, "", 0},
      {{"--help", "mv"}, kMove, "", 0},
      {{"-h", "cp"}, kCopy, "", 0},
      {{"-h", "in"}, kInstall, "", 0},
      {{"-h", "uninstall"}, kUninstall, "", 0},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

// Short flags do not combine, so "-rj" is one unknown flag, and the root's -v is unknown here. In
// "list photos -h" the path is taken for a help topic and fails. "list -h --bogus" gives the
// usage-error form of the page, yet with no error and status 0.
TEST_F(CliTest, CommandLevel) {
  // A missing value is reported with the dashes as typed, "--template", while an unknown flag or a
  // bad value is named with one.
  const Case cases[] = {
      {{"list", "-h"}, kList, "", 0},
      {{"list", "--help"}, kList, "", 0},
      {{"ls", "-r", "-h"}, kList, "", 0},
      {{"move", "-h"}, kMove, "", 0},
      {{"copy", "-h"}, kCopy, "", 0},
      {{"install", "-h"}, kInstall, "", 0},
      {{"in", "--help"}, kInstall, "", 0},
      {{"uninstall", "-h"}, kUninstall, "", 0},
      {{"list", "photos", "-h"}, "", fatal("No help topic for 'photos'"), 1},
      {{"list", "-h", "--bogus"}, kListUsage, "", 0},
      {{"list", "--bogus"}, kListUsage, usageError("flag provided but not defined: -bogus"), 1},
      {{"list", "-v"}, kListUsage, usageError("flag provided but not defined: -v"), 1},
      {{"list", "-rj"}, kListUsage, usageError("flag provided but not defined: -rj"), 1},
      {{"list", "-t"}, kListUsage, usageError("flag needs an argument: -t"), 1},
      {{"list", "a", "--template"},
       kListUsage,
       usageError("flag needs an argument: --template"),
       1},
      {{"list", "--json=maybe"},
       kListUsage,
       usageError("invalid value \"maybe\" for flag -json: parse error"),
       1},
      {{"list", "-j=yes"},
       kListUsage,
       usageError("invalid value \"yes\" for flag -j: parse error"),
       1},
      {{"install", "--bogus"},
       kInstallUsage,
       usageError("flag provided but not defined: -bogus"),
       1},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

// Flags may stand between paths, repeat, and take one dash or two. After "--" a name like "-x.jpg"
// is a path, and "list" after the command is a folder. A leading "--" still lets the command be
// found.
TEST_F(CliTest, ProcessingCommandsAcceptTheGrammar) {
  const std::vector<std::vector<std::string>> lines = {
      {"list"},
      {"ls"},
      {"move"},
      {"mv"},
      {"copy"},
      {"cp"},
      {"list", "a", "-r", "b"},
      {"list", "--", "-x.jpg"},
      {"list", "-5.jpg"},
      {"list", "-"},
      {"list", ""},
      {"list", "list", "help"},
      {"list", "--template="},
      {"list", "-t", "a", "-t", "b"},
      {"list", "--json=false"},
      {"list", "-j=1"},
      {"list", "-recursive", "--r", "-json", "--j"},
      {"--", "list", "a"},
  };
  for (const auto& args : lines) {
    // Silence is the expected result, for move and copy too: the folders hold no files, so the
    // tree must stay as it was.
    check(Case{args, "", "", 0});
  }
}

TEST_F(CliTest, VersionBlock) {
  // The flag's presence decides, not its value: "--version=false" prints the block too. It also
  // comes before a command or an unknown name after it, so "--v photos" is no help-topic error.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"-v"}, {"--version=false"}, {"-v", "list"}, {"--v", "photos"}}) {
    SCOPED_TRACE(describe(args));
    const testing::ProgramResult result = RunTarvex(args, inDir());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // These paths depend on where the build lies, so they are worked out at run time, from the
    // test's own place, and check with its fixed texts is not used.
    const std::string program = testing::SiblingProgram("tarvex");
    const std::string directory = testing::TestBinaryDir();
    EXPECT_EQ(result.out, "version: 2.0.0\nos_arch: " TARVEX_OS_ARCH "\nbinary_path: " + program +
                              "\nbinary_directory: " + directory + "\n");
  }
}

TEST_F(CliTest, InstallerCommandsFailOutsideWindows) {
  // The name is fixed at compile time, so a Windows build skips the whole test.
  if (std::string_view(TARVEX_OS_ARCH).starts_with("windows")) {
    GTEST_SKIP() << "the Windows installer has tests of its own";
  }
  check({{"install"}, "", fatal("context-menu shortcuts are only available on Windows"), 1});
  // The alias must fail just like the full names, with a fatal line and status 1, and leave the
  // standard output empty.
  check({{"un"}, "", fatal("context-menu shortcuts are only available on Windows"), 1});
}

}  // namespace
}  // namespace tarvex
