/*
 * Runs the console side of installing and removing menu entries. Installing goes through the table
 * twice: once to print the menu, then to look up each typed character, and the registry is touched
 * only after the whole answer has been matched.
 */
#include "installer/dialogue.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "common/text/quote.hpp"
#include "installer/answer.hpp"

namespace tarvex::installer {

namespace {

void printLine(const LineWriter& out, const std::string& line) { out(line + '\n'); }

}  // namespace

Status installShortcuts(const Shortcuts& shortcuts, std::istream& in, const LineWriter& out) {
  std::vector<std::string> choices;
  choices.reserve(shortcuts.size());
  for (const auto& [choice, shortcut] : shortcuts) {
    choices.push_back(choice);
  }
  // The table is an unordered_map, so its keys are sorted to list the menu from a to f.
  std::sort(choices.begin(), choices.end());

  printLine(out, "Pick context menu shortcut(s) to install:");
  printLine(out, "--");
  for (const std::string& choice : choices) {
    printLine(out, choice + ") " + shortcuts.at(choice).GetLabel());
  }
  printLine(out, "--");
  printLine(out, "You can install more than one shortcut by typing \"bd\" for example.");
  printLine(out, "Type \"q\" to quit.");
  printLine(out, "--");
  printLine(out, "Enter text:");

  auto answer = readAnswer(in);
  if (!answer) {
    return std::unexpected(answer.error());
  }
  if (*answer == "q") {
    return {};
  }

  // Every character must name an entry before anything is written.
  std::vector<const Shortcut*> chosen;
  // The answer "bd" gives entries b and d; an empty answer gives none and ends in success without
  // installing anything.
  for (const std::string& character : splitCharacters(*answer)) {
    auto it = shortcuts.find(character);
    if (it == shortcuts.end()) {
      return Fail("no shortcut for " + text::Quote(character));
    }
    chosen.push_back(&it->second);
  }
  // A failure here stops the loop, but entries installed before it stay in the registry.
  for (const Shortcut* shortcut : chosen) {
    if (auto ok = shortcut->Install(); !ok) {
      return ok;
    }
    printLine(out, shortcut->GetLabel() + " installed");
  }
  return {};
}

void uninstallShortcuts(const Shortcuts& shortcuts, const LineWriter& out) {
  for (const auto& [choice, shortcut] : shortcuts) {
    // A failed removal prints nothing and the loop goes on.
    if (shortcut.Uninstall()) {
      printLine(out, shortcut.GetLabel() + " uninstalled");
    }
  }
}

}  // namespace tarvex::installer
