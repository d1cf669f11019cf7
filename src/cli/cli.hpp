#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace tarvex::cli {

struct Flag {
  std::string name;           // long name, e.g. "recursive"
  std::string alias;          // short name, e.g. "r"
  bool takes_value = false;   // text flag when true, boolean flag otherwise
  std::string placeholder;    // shown after a text flag's names, e.g. "string"
  std::string usage;          // help text
  std::string default_value;  // text flags only; shown in help when not empty
};

// What a hook sees of the parsed command line of its command.
class Context {
 public:
  [[nodiscard]] bool Bool(const std::string& name) const;
  // The flag's value, or its default when not given.
  [[nodiscard]] std::string String(const std::string& name) const;
  [[nodiscard]] bool IsSet(const std::string& name) const;
  [[nodiscard]] const std::vector<std::string>& Args() const { return args; }

  std::map<std::string, std::string> values;  // by long name, as given (booleans "true"/"false")
  std::map<std::string, std::string> defaults;
  std::vector<std::string> args;  // positional arguments in order
};

using Hook = std::function<Status(const Context&)>;

struct Command {
  std::string name;
  std::string alias;
  std::string usage;        // one-line description
  std::string args_usage;   // "[directories or files...]"
  std::vector<Flag> flags;  // the help flag is appended by the tree
  Hook before;              // may be empty
  Hook action;              // may be empty
  Hook after;               // may be empty
};

// The root of the command tree.
struct App {
  std::string name;
  std::string usage;       // one-line description
  std::string version;     // shown in the VERSION section
  std::string args_usage;  // "[directories or files...]"
  std::vector<std::string> authors;
  std::vector<Flag> flags;  // the root's own flags; the help flag is put first by the tree
  std::vector<Command> commands;
  // Sections appended to the root help page, each ending in an empty line.
  std::string extra_help;
  // The flag that prints the version block, and the printer itself.
  std::string version_flag;
  std::function<void()> version_printer;
};

// Where the tree writes: help pages go to out, usage-error lines and the
// help-topic message to err. Each call carries whole lines.
struct Output {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};

// The help flag every level carries.
Flag HelpFlag();

// The tree as it runs: the help flag first among the root's flags and last
// among every command's flags (where not already present).
App WithHelpFlags(App app);

// Runs the tree on the arguments (the program's own path excluded). Gives the
// exit status of a run that ended normally: 0, or 3 when the first argument
// named no command (the message is already written); or the error that must
// end the process with a fatal line.
Result<int> Run(const App& app, std::span<const std::string> args, const Output& output);

// The outcome of parsing the arguments of one level.
struct Parsed {
  Context context;
  std::optional<Error> failure;  // the first failure; parsing stopped there
  bool help_before_failure = false;
};

// Parses one level's arguments against its flags. At the root, commands
// names the commands whose name (or alias) ends the root's parsing; that
// argument and all after it become positional.
Parsed Parse(const std::vector<Flag>& flags, std::span<const std::string> args,
             const std::vector<Command>* commands = nullptr);

// Help pages. The root page and a command's page in its help form or its
// usage-error form (no "[options]" in the USAGE line).
std::string RootHelp(const App& app);
std::string CommandHelp(const App& app, const Command& command, bool usage_error_form);

// The command whose name or alias is name, or nullptr.
const Command* FindCommand(const std::vector<Command>& commands, std::string_view name);

}  // namespace tarvex::cli
