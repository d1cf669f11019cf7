/*
 * Pins what the command line front end prints, returns and calls for a small app with two
 * commands. The fixture builds the app before each test; run() passes it to cli::Run with output
 * functions and hooks that append to the fixture's members, which the test then compares. The
 * first tests fix the help pages as literal text. The dispatch table can therefore name a page and
 * have it rendered again for comparison, so it checks which page is shown, not its wording.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.hpp"

namespace tarvex::cli {
namespace {

// A tree shaped like the program's, with hooks that record their calls.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.name = "tarvex";
    app_.usage = "appends dimensions";
    app_.version = "2.0.0";
    app_.args_usage = "[directories or files...]";
    app_.authors = {"Ann <ann@example.org>"};
    Flag version;
    version.name = "version";
    version.alias = "v";
    version.usage = "print version";
    app_.flags = {version};
    app_.version_flag = "version";
    // Leaves only an entry in calls_ and writes no text, so the version rows of the dispatch table
    // expect empty output.
    app_.version_printer = [this] { calls_.push_back("version"); };
    app_.extra_help = "HINT:\n   hint\n\n";

    Flag recursive;
    recursive.name = "recursive";
    recursive.alias = "r";
    recursive.usage = "recursively process sub-directories";
    Flag templ;
    templ.name = "template";
    templ.alias = "t";
    templ.takes_value = true;
    templ.placeholder = "string";
    templ.usage = "filename template";
    templ.default_value = "{name}_{width}x{height}{extension}";

    Command list;
    list.name = "list";
    list.alias = "ls";
    list.usage = "list files";
    list.args_usage = "[directories or files...]";
    // The order matters: DefaultIsQuotedWithEscapes reaches templ as flags[1].
    list.flags = {recursive, templ};
    list.before = record("before");
    list.action = record("action");
    list.after = record("after");
    // Must be added first, since listPage() and the tests take list as commands[0] and install as
    // commands[1].
    app_.commands.push_back(list);

    Command install;
    install.name = "install";
    install.alias = "in";
    install.usage = "install shortcuts";
    install.args_usage = "[directories or files...]";
    // Fails on each call and has no before or after hook beside it, which shows an action's own
    // error coming back from Run with nothing printed.
    install.action = [this](const Context&) -> Status {
      calls_.push_back("install");
      return Fail("install failed");
    };
    app_.commands.push_back(install);
  }

  // The lambda copies name, because the parameter is gone by the time the hook runs, but reads
  // fail_ through this at the call, so a test can choose the failing hook after SetUp. With
  // arguments a and b, the hook "before" records "before a b".
  Hook record(std::string name) {
    return [this, name](const Context& context) -> Status {
      std::string call = name;
      for (const std::string& arg : context.Args()) {
        call += " " + arg;
      }
      // Recorded ahead of the failure check, so a hook that fails still shows up in calls_.
      calls_.push_back(call);
      if (name == fail_) {
        return Fail(name + " failed");
      }
      return {};
    };
  }

  // Clears what the last run left, so one test can run several command lines. fail_ is kept and
  // stays in force until the test changes it.
  Result<int> run(std::vector<std::string> args) {
    out_.clear();
    err_.clear();
    calls_.clear();
    return cli::Run(app_, args,
                    Output{[this](std::string_view s) { out_ += s; },
                           [this](std::string_view s) { err_ += s; }});
  }

  // Adds the help flags to app_ as it is now, so a change a test makes after SetUp shows in the
  // page.
  std::string rootPage() const { return RootHelp(WithHelpFlags(app_)); }
  std::string listPage(bool usage_error_form) const {
    const App app = WithHelpFlags(app_);
    return CommandHelp(app, app.commands[0], usage_error_form);
  }

  App app_;
  // fail_ holds the bare name of the hook that is to fail; while empty it matches none.
  std::string out_, err_, fail_;
  std::vector<std::string> calls_;
};

TEST_F(RunTest, RootPageLayout) {
  EXPECT_EQ(rootPage(),
            "NAME:\n"
            "   tarvex - appends dimensions\n"
            "\n"
            "USAGE:\n"
            "   tarvex [global options] [command [command options]] [directories or files...]\n"
            "\n"
            "VERSION:\n"
            "   2.0.0\n"
            "\n"
            "AUTHOR:\n"
            "   Ann <ann@example.org>\n"
            "\n"
            "COMMANDS:\n"
            "   list, ls     list files\n"
            "   install, in  install shortcuts\n"
            "\n"
            "GLOBAL OPTIONS:\n"
            "   --help, -h     show help\n"
            "   --version, -v  print version\n"
            "\n"
            "HINT:\n"
            "   hint\n"
            "\n");
}

TEST_F(RunTest, CommandPageForms) {
  // The widest entry, "--template string, -t string", has 28 characters, so the usage texts start
  // 30 columns after the indent. Here --help follows the command's own flags, while on the root
  // page it comes before --version.
  const std::string options =
      "OPTIONS:\n"
      "   --recursive, -r               recursively process sub-directories\n"
      "   --template string, -t string  filename template (default: "
      "\"{name}_{width}x{height}{extension}\")\n"
      "   --help, -h                    show help\n";
  EXPECT_EQ(listPage(false),
            "NAME:\n   tarvex list - list files\n\n"
            "USAGE:\n   tarvex list [options] [directories or files...]\n\n" +
                options);
  // The usage error form differs only in leaving "[options]" out of the usage line.
  EXPECT_EQ(listPage(true),
            "NAME:\n   tarvex list - list files\n\n"
            "USAGE:\n   tarvex list [directories or files...]\n\n" +
                options);
  const App app = WithHelpFlags(app_);
  EXPECT_EQ(CommandHelp(app, app.commands[1], false),
            "NAME:\n   tarvex install - install shortcuts\n\n"
            "USAGE:\n   tarvex install [options] [directories or files...]\n\n"
            "OPTIONS:\n   --help, -h  show help\n");
}

TEST_F(RunTest, DefaultIsQuotedWithEscapes) {
  app_.commands[0].flags[1].default_value = "a\"b\\c\td";
  EXPECT_NE(listPage(false).find(R"(filename template (default: "a\"b\\c\td"))"),
            std::string::npos);
  app_.commands[0].flags[1].default_value = "";
  // The newline in the searched text proves that an empty default adds nothing after the usage.
  EXPECT_NE(listPage(false).find("  filename template\n"), std::string::npos);
}

TEST_F(RunTest, RootDispatch) {
  struct Case {
    std::vector<std::string> args;
    std::string out;  // "root", "list", "list-usage" or literal
    std::string err;
    int status;         // -1: an error is returned
    std::string error;  // its text
    std::vector<std::string> calls;
  };
  // An unknown topic alone prints its message and gives status 3, but after -h it comes back as an
  // error with nothing printed. Flags are also read after a positional argument, so "photos -r"
  // fails on -r before photos is looked up. A help flag ahead of an undefined flag wins: the page
  // is shown without an error. "--version=false" still calls the printer, as the flag's presence
  // counts and not its value.
  const Case cases[] = {
      {{}, "root", "", 0, "", {}},
      {{"-h"}, "root", "", 0, "", {}},
      {{"--help"}, "root", "", 0, "", {}},
      {{"-v", "-h"}, "root", "", 0, "", {}},
      {{"--version", "list"}, "", "", 0, "", {"version"}},
      {{"--version=false"}, "", "", 0, "", {"version"}},
      {{"-h", "list"}, "list", "", 0, "", {}},
      {{"-h", "ls", "-r"}, "list", "", 0, "", {}},
      {{"-h", "photos"}, "", "", -1, "No help topic for 'photos'", {}},
      {{"photos"}, "", "No help topic for 'photos'\n", 3, "", {}},
      {{"help"}, "", "No help topic for 'help'\n", 3, "", {}},
      {{"LIST"}, "", "No help topic for 'LIST'\n", 3, "", {}},
      {{"-5"}, "", "No help topic for '-5'\n", 3, "", {}},
      {{"photos", "list"}, "", "No help topic for 'photos'\n", 3, "", {}},
      {{"photos", "-r"},
       "root",
       "Incorrect Usage: flag provided but not defined: -r\n\n",
       -1,
       "flag provided but not defined: -r",
       {}},
      {{"--bogus"},
       "root",
       "Incorrect Usage: flag provided but not defined: -bogus\n\n",
       -1,
       "flag provided but not defined: -bogus",
       {}},
      {{"-h", "--bogus"}, "root", "", 0, "", {}},
      {{"--version=maybe"},
       "root",
       "Incorrect Usage: invalid value \"maybe\" for flag -version: parse error\n\n",
       -1,
       "invalid value \"maybe\" for flag -version: parse error",
       {}},
      {{"list"}, "", "", 0, "", {"before", "action", "after"}},
      {{"ls", "a", "-r", "b"}, "", "", 0, "", {"before a b", "action a b", "after a b"}},
      {{"--", "list", "x"}, "", "", 0, "", {"before x", "action x", "after x"}},
      {{"list", "-h"}, "list", "", 0, "", {}},
      {{"list", "--help", "-r"}, "list", "", 0, "", {}},
      {{"list", "photos", "-h"}, "", "", -1, "No help topic for 'photos'", {}},
      {{"list", "-v"},
       "list-usage",
       "Incorrect Usage: flag provided but not defined: -v\n\n",
       -1,
       "flag provided but not defined: -v",
       {}},
      {{"list", "-h", "--bogus"}, "list-usage", "", 0, "", {}},
      {{"list", "-t"},
       "list-usage",
       "Incorrect Usage: flag needs an argument: -t\n\n",
       -1,
       "flag needs an argument: -t",
       {}},
      {{"install"}, "", "", -1, "install failed", {"install"}},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) {
      // Brackets keep arguments apart in a failure message: list and -h read "[list][-h]".
      trace += "[" + arg + "]";
    }
    SCOPED_TRACE(trace);
    const Result<int> result = run(c.args);
    std::string expected_out = c.out;
    if (c.out == "root") {
      expected_out = rootPage();
    } else if (c.out == "list") {
      expected_out = listPage(false);
    } else if (c.out == "list-usage") {
      expected_out = listPage(true);
    }
    EXPECT_EQ(out_, expected_out);
    EXPECT_EQ(err_, c.err);
    if (c.status >= 0) {
      // Guards the dereference below; a failure here ends the whole test, so later rows do not
      // run.
      ASSERT_TRUE(result.has_value()) << result.error().Message();
      EXPECT_EQ(*result, c.status);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().Message(), c.error);
    }
    EXPECT_EQ(calls_, c.calls);
  }
}

TEST_F(RunTest, HookFailures) {
  fail_ = "before";
  auto result = run({"list"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Message(), "before failed");
  EXPECT_EQ(calls_, (std::vector<std::string>{"before", "after"}));  // action skipped

  // after also runs when the action fails, and the action's error is the one returned.
  fail_ = "action";
  result = run({"list"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Message(), "action failed");
  EXPECT_EQ(calls_, (std::vector<std::string>{"before", "action", "after"}));
}

}  // namespace
}  // namespace tarvex::cli
