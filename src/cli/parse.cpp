/*
 * Turns an argument list into flag values stored under each flag's name, positional arguments in
 * order, or a failure. One left-to-right pass matches names against the given flags and ends early
 * at the first failure, at "--", at an argument such as "-5", or at a known command name when
 * commands are given. What was gathered before a failure stays in the result. A caller can so
 * parse one level and hand the arguments left over to a second parse with other flags.
 */
#include <optional>

#include "cli/cli.hpp"
#include "cli/text.hpp"
#include "common/text/quote.hpp"

namespace tarvex::cli {

namespace {

const Flag* findFlag(const std::vector<Flag>& flags, std::string_view name) {
  for (const Flag& flag : flags) {
    // "--=x" yields an empty name, which must not match flags that have no alias.
    if (flag.name == name || (!flag.alias.empty() && flag.alias == name)) {
      return &flag;
    }
  }
  return nullptr;
}

std::optional<bool> parseBool(std::string_view value) {
  if (value.empty() || value == "1" || value == "t" || value == "T" || value == "TRUE" ||
      value == "true" || value == "True") {
    return true;
  }
  if (value == "0" || value == "f" || value == "F" || value == "FALSE" || value == "false" ||
      value == "False") {
    return false;
  }
  return std::nullopt;
}

}  // namespace

const Command* FindCommand(const std::vector<Command>& commands, std::string_view name) {
  for (const Command& command : commands) {
    if (command.name == name || (!command.alias.empty() && command.alias == name)) {
      return &command;
    }
  }
  return nullptr;
}

Parsed Parse(const std::vector<Flag>& flags, std::span<const std::string> args,
             const std::vector<Command>* commands) {
  Parsed parsed;
  Context& context = parsed.context;
  for (const Flag& flag : flags) {
    if (flag.takes_value) {
      context.defaults[flag.name] = flag.default_value;
    }
  }
  // Help is read at the moment of failure, so only flags before the bad one count: "--help --bad"
  // can set help_before_failure, "--bad --help" cannot.
  auto fail = [&](std::string message) {
    parsed.help_before_failure = context.Bool("help");
    parsed.failure = Error::New(std::move(message));
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& raw = args[i];
    const std::string_view arg = TrimSpace(raw);

    if (arg == "--") {
      context.args.insert(context.args.end(), args.begin() + static_cast<std::ptrdiff_t>(i + 1),
                          args.end());
      break;
    }
    if (arg.empty() || arg[0] != '-' || arg == "-") {
      // The command name and all after it are kept unparsed, since later flags belong to the
      // command.
      if (commands != nullptr && FindCommand(*commands, arg) != nullptr) {
        context.args.insert(context.args.end(), args.begin() + static_cast<std::ptrdiff_t>(i),
                            args.end());
        break;
      }
      context.args.push_back(raw);
      continue;
    }
    if (arg[1] != '-' && !StartsWithLetter(arg.substr(1))) {
      context.args.insert(context.args.end(), args.begin() + static_cast<std::ptrdiff_t>(i),
                          args.end());
      break;
    }

    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::optional<std::string_view> value;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const Flag* flag = findFlag(flags, name);
    if (flag == nullptr) {
      fail("flag provided but not defined: -" + std::string(name));
      break;
    }
    if (!flag->takes_value) {
      // A switch never consumes the next argument; its value can come only after "=", and
      // "--name=" counts as on.
      const std::optional<bool> on = value ? parseBool(*value) : std::optional<bool>(true);
      if (!on) {
        fail("invalid value " + text::Quote(*value) + " for flag -" + std::string(name) +
             ": parse error");
        break;
      }
      context.values[flag->name] = *on ? "true" : "false";
      continue;
    }
    if (value) {
      context.values[flag->name] = std::string(*value);
      continue;
    }
    if (i + 1 >= args.size()) {
      fail("flag needs an argument: " + std::string(arg));
      break;
    }
    // The next argument is taken whole and untrimmed, even when it is "--" or looks like a flag;
    // the increment keeps the loop from parsing it again.
    context.values[flag->name] = args[++i];
  }
  return parsed;
}

}  // namespace tarvex::cli
