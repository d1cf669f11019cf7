/*
 * Runs the install and uninstall dialogues against an in-memory registry and compares both the
 * printed text and the keys left behind. The fixture builds its shortcut table on the registry, so
 * installShortcuts and uninstallShortcuts write where the tests can look. Printed stands in for
 * the console and also checks that output arrives in whole lines. Together the tests require that
 * an answer is checked in full before anything is written, and that a later failure does not undo
 * entries already installed.
 */
#include "installer/dialogue.hpp"

#include "installer/answer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "installer/fakes.hpp"
#include "support/install_menu.hpp"

namespace tarvex::installer {
namespace {

using testing::FailingRegistry;
using testing::MemRegistry;

const std::string& kMenu = testing::kInstallMenu;

// What the dialogue prints, and whether every call carried one whole line.
class Printed {
 public:
  LineWriter Writer() {
    // The writer points back at this object, which must therefore stay in place for as long as the
    // writer is used. The text is copied, since a string_view need not outlive the call.
    return [this](std::string_view line) {
      // The first line feed must also be the last character. Once a call breaks this, the flag
      // stays false whatever follows.
      wholeLines_ = wholeLines_ && line.ends_with('\n') && line.find('\n') == line.size() - 1;
      text_ += line;
    };
  }
  [[nodiscard]] std::string str() const {
    // The check happens when the text is fetched, so output that a test never looks at is not
    // checked.
    EXPECT_TRUE(wholeLines_) << text_;
    return text_;
  }

 private:
  std::string text_;
  bool wholeLines_ = true;
};

class DialogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto table = defaultShortcuts(registry);
    ASSERT_TRUE(table) << table.error().Message();
    shortcuts = std::move(*table);
  }

  // The choices whose entry is written below both parents, in order a to f.
  std::string installed() {
    std::string choices;
    for (const std::string choice : {"a", "b", "c", "d", "e", "f"}) {
      const std::string key = shortcuts.at(choice).GetKey();
      bool folder = registry.Exists("Directory\\shell\\" + key + "\\command");
      bool background = registry.Exists("Directory\\background\\shell\\" + key + "\\command");
      // An entry belongs under both parents or neither. Tests that leave an entry half removed on
      // purpose query the registry directly instead.
      EXPECT_EQ(folder, background) << choice;
      if (folder) {
        choices += choice;
      }
    }
    return choices;
  }

  // Declared before the shortcuts that work on it, so that it is destroyed after them.
  MemRegistry registry;
  Shortcuts shortcuts;
};

TEST_F(DialogueTest, InstallsTheChosenEntriesInTheOrderTyped) {
  struct Row {
    std::string input;
    std::string confirmations;
    std::string installed;
  };
  // The confirmations follow the order typed, while the last column is always in order a to f,
  // hence "bd" for the answer "db". A letter typed twice is installed and confirmed twice. A lone
  // q or an empty line installs nothing and is still a success, and input after the first line is
  // ignored.
  const Row rows[] = {
      {"bd\n",
       "tarvex here - move && recursive installed\ntarvex here - copy && recursive installed\n",
       "bd"},
      {"db\n",
       "tarvex here - copy && recursive installed\ntarvex here - move && recursive installed\n",
       "bd"},
      {"bd\r\n",
       "tarvex here - move && recursive installed\ntarvex here - copy && recursive installed\n",
       "bd"},
      {"aa\n", "tarvex here - move installed\ntarvex here - move installed\n", "a"},
      {"e", "tarvex here - list installed\n", "e"},
      {"f\nabcdef\n", "tarvex here - list && recursive installed\n", "f"},
      {"q\n", "", ""},
      {"q", "", ""},
      {"\n", "", ""},
      {"\r\n", "", ""},
      {"", "", ""},
  };
  for (const Row& row : rows) {
    // Assigns to the same object, so the shortcuts made in SetUp keep working on it and each row
    // starts empty.
    registry = MemRegistry{};
    std::istringstream in(row.input);
    Printed out;
    auto outcome = installShortcuts(shortcuts, in, out.Writer());
    // The error is looked at only when the expectation fails, because the message after the macro
    // is not evaluated otherwise.
    EXPECT_TRUE(outcome) << row.input << ": " << outcome.error().Message();
    EXPECT_EQ(out.str(), kMenu + row.confirmations) << row.input;
    EXPECT_EQ(installed(), row.installed) << row.input;
  }
}

TEST_F(DialogueTest, WritesOnlyTheDialogueValues) {
  std::istringstream in("b\n");
  Printed out;
  ASSERT_TRUE(installShortcuts(shortcuts, in, out.Writer()));
  const Shortcut& b = shortcuts.at("b");
  const std::string key = "Directory\\background\\shell\\tarvex_b_move_recursive";
  EXPECT_EQ(registry.Value(key, ""), "tarvex here - move && recursive");
  EXPECT_EQ(registry.Value(key, "Icon"), b.iconValue());
  EXPECT_EQ(registry.Value(key + "\\command", ""), b.commandValue());
  // No key handle may be left open after the install.
  EXPECT_EQ(registry.OpenKeys(), 0U);
}

TEST_F(DialogueTest, RefusesTheWholeAnswerWhenACharacterNamesNoEntry) {
  struct Row {
    std::string input;
    std::string message;
  };
  // Several rows begin with a valid letter, and even that one must not be installed. The letter q
  // means quit when it stands alone and is refused next to others. Valid UTF-8 is quoted as it is,
  // while stray bytes, control characters and quotes are escaped. Without a line feed the carriage
  // return stays in the answer and is refused like any other character.
  const Row rows[] = {
      {"bX\n", "no shortcut for \"X\""},
      {"b d\n", "no shortcut for \" \""},
      {"a1\n", "no shortcut for \"1\""},
      {"aq\n", "no shortcut for \"q\""},
      {"Q\n", "no shortcut for \"Q\""},
      {"b\xC3\xA9\n", "no shortcut for \"\xC3\xA9\""},
      {"b\xFF"
       "a\n",
       "no shortcut for \"\\xff\""},
      {"bd\r", "no shortcut for \"\\r\""},
      {"\"\n", "no shortcut for \"\\\"\""},
  };
  for (const Row& row : rows) {
    std::istringstream in(row.input);
    Printed out;
    auto outcome = installShortcuts(shortcuts, in, out.Writer());
    ASSERT_FALSE(outcome) << row.input;
    EXPECT_EQ(outcome.error().Message(), row.message);
    EXPECT_EQ(out.str(), kMenu) << row.input;
    EXPECT_EQ(installed(), "") << row.input;
  }
}

TEST_F(DialogueTest, AnOverlongAnswerIsAReadErrorAndInstallsNothing) {
  // The letter a is a valid choice, so nothing but the length can be the reason for the refusal.
  std::istringstream in(std::string(MaxAnswerBytes + 1, 'a') + "\n");
  Printed out;
  auto outcome = installShortcuts(shortcuts, in, out.Writer());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().Message(), "answer too long: more than 65535 bytes");
  EXPECT_EQ(out.str(), kMenu);
  EXPECT_EQ(installed(), "");
}

TEST_F(DialogueTest, AFailingInstallStopsAndKeepsWhatWasInstalled) {
  // One entry takes 10 fallible calls (5 per parent): the 11th is the first
  // of the second entry, the 14th its command key below the folder menu.
  for (int fail_at : {11, 14}) {
    registry = MemRegistry{};
    FailingRegistry failing(registry, fail_at);
    // The table is built anew because the one from SetUp works on the plain registry. The failing
    // one passes its writes on to that registry, where the checks below find them.
    auto table = defaultShortcuts(failing);
    ASSERT_TRUE(table);
    std::istringstream in("bde\n");
    Printed out;
    auto outcome = installShortcuts(*table, in, out.Writer());
    ASSERT_FALSE(outcome) << fail_at;
    // The registry's own error has to come through unchanged.
    EXPECT_EQ(outcome.error(), failing.Failure);
    EXPECT_EQ(out.str(), kMenu + "tarvex here - move && recursive installed\n") << fail_at;
    EXPECT_TRUE(registry.Exists("Directory\\shell\\tarvex_b_move_recursive\\command"));
    EXPECT_TRUE(registry.Exists("Directory\\background\\shell\\tarvex_b_move_recursive\\command"));
    // The folder key of d is not checked, because a failure at the 14th call comes after work on
    // that entry has begun. The entry e must not be started at all.
    EXPECT_FALSE(registry.Exists("Directory\\shell\\tarvex_d_copy_recursive\\command"));
    EXPECT_FALSE(registry.Exists("Directory\\shell\\tarvex_e_list"));
    // Handles have to be closed on the failure path too.
    EXPECT_EQ(failing.opened, failing.closed);
  }
}

// Lets the uninstall lines be compared without fixing their order. A missing line feed at the end
// goes unnoticed by getline, so the caller checks that separately.
std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(DialogueTest, UninstallConfirmsEachEntryRemoved) {
  std::istringstream in("abcdef\n");
  Printed ignored;
  ASSERT_TRUE(installShortcuts(shortcuts, in, ignored.Writer()));
  ASSERT_EQ(installed(), "abcdef");

  Printed out;
  uninstallShortcuts(shortcuts, out.Writer());
  EXPECT_EQ(sortedLines(out.str()), (std::vector<std::string>{
                                        "tarvex here - copy && recursive uninstalled",
                                        "tarvex here - copy uninstalled",
                                        "tarvex here - list && recursive uninstalled",
                                        "tarvex here - list uninstalled",
                                        "tarvex here - move && recursive uninstalled",
                                        "tarvex here - move uninstalled",
                                    }));
  EXPECT_TRUE(out.str().ends_with("\n"));
  EXPECT_EQ(installed(), "");
  // Stricter than installed(), which looks for the command keys: here the entry keys above them
  // must be gone as well.
  for (const std::string choice : {"a", "b", "c", "d", "e", "f"}) {
    const std::string key = shortcuts.at(choice).GetKey();
    EXPECT_FALSE(registry.Exists("Directory\\shell\\" + key));
    EXPECT_FALSE(registry.Exists("Directory\\background\\shell\\" + key));
  }

  // A second run finds no entries and must neither confirm nor complain.
  Printed nothing;
  uninstallShortcuts(shortcuts, nothing.Writer());
  EXPECT_EQ(nothing.str(), "");
}

TEST_F(DialogueTest, UninstallPassesOverAnEntryItCannotRemove) {
  std::istringstream in("ac\n");
  Printed ignored;
  ASSERT_TRUE(installShortcuts(shortcuts, in, ignored.Writer()));
  // Removes one half of entry a behind the dialogue's back, so its uninstall fails at the folder
  // menu.
  registry.DeleteTree("Directory\\shell\\tarvex_a_move");

  Printed out;
  uninstallShortcuts(shortcuts, out.Writer());
  // The failure shows up only as a missing confirmation. The background half of a stays in place,
  // and c is still removed.
  EXPECT_EQ(out.str(), "tarvex here - copy uninstalled\n");
  EXPECT_TRUE(registry.Exists("Directory\\background\\shell\\tarvex_a_move\\command"));
  EXPECT_FALSE(registry.Exists("Directory\\shell\\tarvex_c_copy"));
}

}  // namespace
}  // namespace tarvex::installer
