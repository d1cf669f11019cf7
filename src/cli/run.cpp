/*
 * Runs the command line in two levels: the root flags are parsed up to the command name, then the
 * arguments after that name are parsed with the command's own flags. Help flags are added to a
 * copy of the app first, so both levels can answer a help request. Help, version and an empty
 * command line are settled before any hook or action runs. Failures come back as an Error, except
 * an unknown command, which is reported on the error sink and gives status 3.
 */
#include <algorithm>

#include "cli/cli.hpp"
#include "cli/text.hpp"

namespace tarvex::cli {

namespace {

bool hasFlag(const std::vector<Flag>& flags, std::string_view name) {
  return std::any_of(flags.begin(), flags.end(),
                     [&](const Flag& flag) { return flag.name == name; });
}

void write(const std::function<void(std::string_view)>& sink, std::string_view text) {
  if (sink) {
    sink(text);
  }
}

Error helpTopicError(std::string_view topic) {
  return Error::New("No help topic for '" + std::string(topic) + "'");
}

// A parse failure: the usage-error line, then the level's page. When the
// help flag was already on, the page alone and success.
Result<int> usageError(const Parsed& parsed, const std::string& page, const Output& output) {
  if (parsed.help_before_failure) {
    write(output.out, page);
    return 0;
  }
  write(output.err, "Incorrect Usage: " + parsed.failure->Message() + "\n\n");
  write(output.out, page);
  return std::unexpected(*parsed.failure);
}

Result<int> runCommand(const App& app, const Command& command, std::span<const std::string> args,
                       const Output& output) {
  // No command list is passed, so a command name among these arguments is an ordinary positional,
  // and flags may also follow positionals.
  const Parsed parsed = Parse(command.flags, args);
  if (parsed.failure) {
    return usageError(parsed, CommandHelp(app, command, true), output);
  }
  const Context& context = parsed.context;
  if (context.Bool("help")) {
    if (!context.args.empty()) {
      return std::unexpected(helpTopicError(context.args.front()));
    }
    write(output.out, CommandHelp(app, command, false));
    return 0;
  }

  std::optional<Error> failure;
  if (command.before) {
    if (auto status = command.before(context); !status) {
      failure = status.error();
    }
  }
  // A failed before hook skips the action but not the after hook below.
  if (!failure && command.action) {
    if (auto status = command.action(context); !status) {
      failure = status.error();
    }
  }
  // The after hook runs once the hooks have begun; its own failure counts
  // only when nothing failed before it.
  if (command.after) {
    if (auto status = command.after(context); !status && !failure) {
      failure = status.error();
    }
  }
  if (failure) {
    return std::unexpected(*failure);
  }
  return 0;
}

}  // namespace

Flag HelpFlag() {
  Flag flag;
  flag.name = "help";
  flag.alias = "h";
  flag.usage = "show help";
  return flag;
}

App WithHelpFlags(App app) {
  // Only names are compared, so an app that declares its own "help" keeps it and gets no second
  // one.
  if (!hasFlag(app.flags, "help")) {
    app.flags.insert(app.flags.begin(), HelpFlag());
  }
  for (Command& command : app.commands) {
    if (!hasFlag(command.flags, "help")) {
      command.flags.push_back(HelpFlag());
    }
  }
  return app;
}

Result<int> Run(const App& tree, std::span<const std::string> args, const Output& output) {
  const App app = WithHelpFlags(tree);
  // For "move --x a" the root parse stops at "move", leaving "--x" for runCommand instead of
  // failing on it as an undefined root flag.
  const Parsed parsed = Parse(app.flags, args, &app.commands);
  if (parsed.failure) {
    return usageError(parsed, RootHelp(app), output);
  }
  const Context& context = parsed.context;
  const std::vector<std::string>& positional = context.args;

  if (context.Bool("help")) {
    if (positional.empty()) {
      write(output.out, RootHelp(app));
      return 0;
    }
    // Parse keeps positionals untrimmed but matches commands on trimmed text, so the name is
    // trimmed again here to find the same command.
    const Command* command = FindCommand(app.commands, TrimSpace(positional.front()));
    if (command == nullptr) {
      return std::unexpected(helpTopicError(positional.front()));
    }
    write(output.out, CommandHelp(app, *command, false));
    return 0;
  }
  // Tested after help, so help wins when both flags are given.
  if (!app.version_flag.empty() && context.IsSet(app.version_flag)) {
    if (app.version_printer) {
      app.version_printer();
    }
    return 0;
  }
  if (positional.empty()) {
    write(output.out, RootHelp(app));
    return 0;
  }
  if (const Command* command = FindCommand(app.commands, TrimSpace(positional.front()))) {
    // The span views strings owned by parsed, which outlives this call; subspan(1) drops the
    // command name.
    return runCommand(app, *command, std::span(positional).subspan(1), output);
  }
  write(output.err, helpTopicError(positional.front()).Message() + "\n");
  return 3;
}

}  // namespace tarvex::cli
