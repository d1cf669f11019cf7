/*
 * Drives Parse with argument lists and compares the flag values, positional arguments and failure
 * message that come back in a Parsed. Arguments are read from left to right: plain ones are
 * collected while flags are still recognised, and "--" or a path that starts with a dash ends flag
 * reading. The first failure ends parsing altogether. When a list of commands is passed as well, a
 * command's name also ends flag reading, which is how the root test differs from the others.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli/cli.hpp"

namespace tarvex::cli {
namespace {

std::vector<Flag> commandFlags() {
  // A switch: a bare -r stores "true" and -r=false stores "false". It has no use for the argument
  // that follows, which stays positional.
  Flag recursive{.name = "recursive",
                 .alias = "r",
                 .takes_value = false,
                 .placeholder = "",
                 .usage = "recursively process sub-directories",
                 .default_value = ""};
  // Takes the next argument whatever it looks like, so -t -r stores "-r" and --template -- stores
  // "--". In the joined form only the first equals sign splits, so -t=a=b stores "a=b". The
  // default is what the last test expects back when the flag is not given.
  Flag templ{.name = "template",
             .alias = "t",
             .takes_value = true,
             .placeholder = "string",
             .usage = "filename template",
             .default_value = "{name}"};
  Flag json{.name = "json",
            .alias = "j",
            .takes_value = false,
            .placeholder = "",
            .usage = "format output as JSON",
            .default_value = ""};
  return {recursive, templ, json, HelpFlag()};
}

struct Case {
  std::vector<std::string> args;
  // Keys are full names even where the alias was typed. A switch's value is reduced to true or
  // false, so -j=T is stored as json with "true", while a template's value keeps its spaces.
  std::map<std::string, std::string> values;  // flags given
  // Compared only in rows that succeed.
  std::vector<std::string> positional;
  std::string failure;  // empty when parsing succeeds
};

TEST(ParseTest, CommandGrammar) {
  // Spaces around an argument are ignored when deciding what it is, but a positional one keeps
  // them: " a " stays as it is while "  -r  " is a flag. For an undefined flag, one or two dashes
  // are taken off and the message puts one back, so --Json is reported as -Json, ---json as
  // --json, and --=x, whose name is empty, as a lone dash. A missing argument is reported with the
  // flag as typed, --template included.
  const Case cases[] = {
      {{}, {}, {}, ""},
      {{"a", "-r", "b"}, {{"recursive", "true"}}, {"a", "b"}, ""},
      {{"--", "-x.jpg", "--json"}, {}, {"-x.jpg", "--json"}, ""},
      {{"-5.jpg", "-r"}, {}, {"-5.jpg", "-r"}, ""},
      {{"-.hidden"}, {}, {"-.hidden"}, ""},
      {{"-_x", "-j"}, {}, {"-_x", "-j"}, ""},
      {{"-"}, {}, {"-"}, ""},
      {{""}, {}, {""}, ""},
      {{" a ", "  -r  "}, {{"recursive", "true"}}, {" a "}, ""},
      {{" -- ", " -x"}, {}, {" -x"}, ""},
      {{"-recursive"}, {{"recursive", "true"}}, {}, ""},
      {{"--r"}, {{"recursive", "true"}}, {}, ""},
      {{"-json", "--j"}, {{"json", "true"}}, {}, ""},
      {{"-rj"}, {}, {}, "flag provided but not defined: -rj"},
      {{"-v"}, {}, {}, "flag provided but not defined: -v"},
      {{"--Json"}, {}, {}, "flag provided but not defined: -Json"},
      {{"---json"}, {}, {}, "flag provided but not defined: --json"},
      {{"--=x"}, {}, {}, "flag provided but not defined: -"},
      {{"-bogus=1"}, {}, {}, "flag provided but not defined: -bogus"},
      {{"--json=false"}, {{"json", "false"}}, {}, ""},
      {{"-j=1"}, {{"json", "true"}}, {}, ""},
      {{"-j="}, {{"json", "true"}}, {}, ""},
      {{"-j=t"}, {{"json", "true"}}, {}, ""},
      {{"-j=T"}, {{"json", "true"}}, {}, ""},
      {{"-j=TRUE"}, {{"json", "true"}}, {}, ""},
      {{"-j=True"}, {{"json", "true"}}, {}, ""},
      {{"-j=0"}, {{"json", "false"}}, {}, ""},
      {{"-j=f"}, {{"json", "false"}}, {}, ""},
      {{"-j=F"}, {{"json", "false"}}, {}, ""},
      {{"-j=FALSE"}, {{"json", "false"}}, {}, ""},
      {{"-j=False"}, {{"json", "false"}}, {}, ""},
      {{"--json=maybe"}, {}, {}, R"(invalid value "maybe" for flag -json: parse error)"},
      {{"-j=tRUE"}, {}, {}, R"(invalid value "tRUE" for flag -j: parse error)"},
      {{"-j=a\"b"}, {}, {}, R"(invalid value "a\"b" for flag -j: parse error)"},
      {{"-j", "false"}, {{"json", "true"}}, {"false"}, ""},  // never takes the next argument
      {{"-t"}, {}, {}, "flag needs an argument: -t"},
      {{"a", "--template"}, {}, {"a"}, "flag needs an argument: --template"},
      {{"--template="}, {{"template", ""}}, {}, ""},
      {{"-t", "a", "-t", "b"}, {{"template", "b"}}, {}, ""},
      {{"-t", "-r"}, {{"template", "-r"}}, {}, ""},
      {{"-t", " x "}, {{"template", " x "}}, {}, ""},
      {{"-t=a=b"}, {{"template", "a=b"}}, {}, ""},
      {{"--template", "--"}, {{"template", "--"}}, {}, ""},
      {{"-r", "-r=false"}, {{"recursive", "false"}}, {}, ""},
      // The first failure ends parsing: nothing after it is examined.
      {{"-x", "-t"}, {}, {}, "flag provided but not defined: -x"},
      {{"-j=no", "-y"}, {}, {}, R"(invalid value "no" for flag -j: parse error)"},
      // Names of commands are ordinary positional arguments within a command.
      {{"list", "ls", "help"}, {}, {"list", "ls", "help"}, ""},
  };
  const std::vector<Flag> flags = commandFlags();
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) {
      // The brackets keep an empty argument and outer spaces visible in a failure's trace.
      trace += "[" + arg + "]";
    }
    SCOPED_TRACE(trace);
    const Parsed parsed = Parse(flags, c.args);
    if (c.failure.empty()) {
      // A failed ASSERT leaves the whole test, so the rows after it don't run. It must come before
      // the two comparisons, which make sense only for a successful parse.
      ASSERT_FALSE(parsed.failure.has_value()) << parsed.failure->Message();
      EXPECT_EQ(parsed.context.values, c.values);
      EXPECT_EQ(parsed.context.args, c.positional);
    } else {
      ASSERT_TRUE(parsed.failure.has_value());
      EXPECT_EQ(parsed.failure->Message(), c.failure);
    }
  }
}

TEST(ParseTest, RootStopsAtACommandName) {
  std::vector<Command> commands(2);
  commands[0].name = "list";
  commands[0].alias = "ls";
  commands[1].name = "move";
  commands[1].alias = "mv";
  Flag version;
  version.name = "version";
  version.alias = "v";
  const std::vector<Flag> root = {HelpFlag(), version};
  struct RootCase {
    std::vector<std::string> args;
    std::vector<std::string> positional;
    std::string failure;
  };
  // After a command's name or alias nothing is examined, so the unknown --bogus and -z stay in
  // place as positional arguments. A plain word such as photos doesn't stop flag reading, so the
  // -r after it fails. LIST is plain too, because names match by exact case.
  const RootCase cases[] = {
      {{"list", "-r", "x"}, {"list", "-r", "x"}, ""},
      {{"-h", "ls", "--bogus"}, {"ls", "--bogus"}, ""},
      {{"photos", "mv", "-z"}, {"photos", "mv", "-z"}, ""},
      {{"photos", "-r"}, {}, "flag provided but not defined: -r"},
      {{"-r", "list"}, {}, "flag provided but not defined: -r"},
      {{"LIST", "-q"}, {}, "flag provided but not defined: -q"},
      {{"--", "list", "-r"}, {"list", "-r"}, ""},
  };
  for (const RootCase& c : cases) {
    // Every row needs at least one argument, since front() on an empty vector is undefined.
    SCOPED_TRACE(c.args.front());
    // The command list is the optional third argument; without it, as in the grammar test, list
    // and ls are ordinary words.
    const Parsed parsed = Parse(root, c.args, &commands);
    if (c.failure.empty()) {
      ASSERT_FALSE(parsed.failure.has_value()) << parsed.failure->Message();
      EXPECT_EQ(parsed.context.args, c.positional);
    } else {
      ASSERT_TRUE(parsed.failure.has_value());
      EXPECT_EQ(parsed.failure->Message(), c.failure);
    }
  }
}

TEST(ParseTest, HelpBeforeFailureIsRemembered) {
  const std::vector<Flag> flags = commandFlags();
  EXPECT_TRUE(Parse(flags, std::vector<std::string>{"-h", "--bogus"}).help_before_failure);
  EXPECT_FALSE(Parse(flags, std::vector<std::string>{"--bogus", "-h"}).help_before_failure);
  // A later -h=false takes the request for help back, so the flag's last value before the failure
  // counts, not its mere presence.
  EXPECT_FALSE(
      Parse(flags, std::vector<std::string>{"-h", "-h=false", "--bogus"}).help_before_failure);
}

TEST(ParseTest, ContextGivesDefaultsAndValues) {
  // The flag list and the arguments are temporaries that are gone after this statement, yet the
  // default is asked for below, so the context must not refer back to them.
  const Parsed parsed = Parse(commandFlags(), std::vector<std::string>{"-r"});
  EXPECT_TRUE(parsed.context.Bool("recursive"));
  EXPECT_FALSE(parsed.context.Bool("json"));
  // IsSet tells a flag that was given from one that merely has a default, which String alone can't
  // show.
  EXPECT_FALSE(parsed.context.IsSet("template"));
  EXPECT_EQ(parsed.context.String("template"), "{name}");
}

}  // namespace
}  // namespace tarvex::cli
