/*
 * Builds the help pages as strings and leaves the writing to the caller. RootHelp and CommandHelp
 * each append titled sections to one page; lists of flags and commands first become rows of two
 * strings, which are then lined up in columns. NAME and USAGE are always there, while a section
 * with no data is left out.
 */
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.hpp"
#include "cli/text.hpp"
#include "common/text/quote.hpp"

namespace tarvex::cli {

namespace {

constexpr std::string_view kIndent = "   ";

// Lines of two columns; the second starts two blanks after the longest
// first column.
std::string columns(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::size_t width = 0;
  for (const auto& row : rows) {
    width = std::max(width, Width(row.first));
  }
  std::string text;
  for (const auto& [left, right] : rows) {
    text += kIndent;
    text += left;
    // width is the largest Width of any row, so this unsigned subtraction cannot wrap. Left
    // columns 10 and 2 wide get 2 and 10 blanks.
    text.append(width - Width(left) + 2, ' ');
    text += right;
    text += '\n';
  }
  return text;
}

// The length of a name, not its field, picks the dashes, and the placeholder follows each name:
// output and o with the placeholder string give "--output string, -o string".
std::string flagNames(const Flag& flag) {
  std::string names;
  for (const std::string* name : {&flag.name, &flag.alias}) {
    if (name->empty()) {
      continue;
    }
    if (!names.empty()) {
      names += ", ";
    }
    names += name->size() > 1 ? "--" : "-";
    names += *name;
    if (flag.takes_value) {
      names += ' ';
      names += flag.placeholder;
    }
  }
  return names;
}

std::string flagUsage(const Flag& flag) {
  std::string usage = flag.usage;
  // A default set on a boolean flag is not shown.
  if (flag.takes_value && !flag.default_value.empty()) {
    usage += " (default: " + text::Quote(flag.default_value) + ")";
  }
  return usage;
}

std::string flagLines(const std::vector<Flag>& flags) {
  std::vector<std::pair<std::string, std::string>> rows;
  rows.reserve(flags.size());
  for (const Flag& flag : flags) {
    rows.emplace_back(flagNames(flag), flagUsage(flag));
  }
  return columns(rows);
}

// Puts an empty line before every section but the page's first. This counts on each body ending in
// a newline, as those from line and columns do.
void section(std::string& page, std::string_view header, std::string_view body) {
  if (!page.empty()) {
    page += '\n';
  }
  page += header;
  page += '\n';
  page += body;
}

std::string line(std::string_view text) {
  std::string body(kIndent);
  body += text;
  body += '\n';
  return body;
}

}  // namespace

std::string RootHelp(const App& app) {
  std::string page;
  section(page, "NAME:", line(app.usage.empty() ? app.name : app.name + " - " + app.usage));

  std::string usage = app.name;
  if (!app.flags.empty()) {
    usage += " [global options]";
  }
  if (!app.commands.empty()) {
    usage += " [command [command options]]";
  }
  if (!app.args_usage.empty()) {
    usage += " " + app.args_usage;
  }
  section(page, "USAGE:", line(usage));

  if (!app.version.empty()) {
    section(page, "VERSION:", line(app.version));
  }
  if (!app.authors.empty()) {
    std::string body;
    for (const std::string& author : app.authors) {
      body += line(author);
    }
    section(page, app.authors.size() == 1 ? "AUTHOR:" : "AUTHORS:", body);
  }
  if (!app.commands.empty()) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Command& command : app.commands) {
      std::string names = command.name;
      if (!command.alias.empty()) {
        names += ", " + command.alias;
      }
      rows.emplace_back(std::move(names), command.usage);
    }
    section(page, "COMMANDS:", columns(rows));
  }
  if (!app.flags.empty()) {
    section(page, "GLOBAL OPTIONS:", flagLines(app.flags));
  }
  // Sets extra_help off by an empty line, since it does not go through section; without extra help
  // the page ends in that empty line.
  page += '\n';
  page += app.extra_help;
  return page;
}

std::string CommandHelp(const App& app, const Command& command, bool usage_error_form) {
  const std::string full_name = app.name + " " + command.name;
  std::string page;
  section(page,
          "NAME:", line(command.usage.empty() ? full_name : full_name + " - " + command.usage));

  std::string usage = full_name;
  // The usage-error form drops only this hint; the OPTIONS section below is still printed.
  if (!usage_error_form && !command.flags.empty()) {
    usage += " [options]";
  }
  if (!command.args_usage.empty()) {
    usage += " " + command.args_usage;
  }
  section(page, "USAGE:", line(usage));

  if (!command.flags.empty()) {
    section(page, "OPTIONS:", flagLines(command.flags));
  }
  return page;
}

}  // namespace tarvex::cli
