/*
 * Drives the install and uninstall dialogues through string streams and checks both the text they
 * print and the keys they leave in the Windows registry. The fixture puts its keys below one test
 * key, clears that key before and after a test, and fills the shortcut table that the tests pass
 * in. Most checks go the same way: feed an answer to installShortcuts, compare the output with the
 * menu plus confirmations, then ask installed() which entries exist. One test puts a
 * FailingRegistry in front of the fixture's registry to break an install halfway.
 */
#include "installer/dialogue.hpp"

#include "installer/answer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "installer/fakes_windows.hpp"
#include "registry/readback_windows.hpp"

namespace tarvex::installer {
namespace {

using testing::DeleteTree;
using testing::FailingRegistry;
using testing::KeyExists;
using testing::PrefixRegistry;
using testing::ReadValue;
using testing::RegSz;

// The tests here share this key and delete it whole, so they must not run at the same time. It
// differs from the root in shortcut_windows.cpp, which keeps the cleanup of one file away from the
// keys of the other.
const std::string kRoot = "tarvex-test-installer-dialogue";

// Compared as a whole with the output, so a changed blank, line break or label in the dialogue
// fails the tests. The doubled ampersands are printed just as they are stored in the labels.
const std::string kMenu =
    "Pick context menu shortcut(s) to install:\n"
    "--\n"
    "a) tarvex here - move\n"
    "b) tarvex here - move && recursive\n"
    "c) tarvex here - copy\n"
    "d) tarvex here - copy && recursive\n"
    "e) tarvex here - list\n"
    "f) tarvex here - list && recursive\n"
    "--\n"
    "You can install more than one shortcut by typing \"bd\" for example.\n"
    "Type \"q\" to quit.\n"
    "--\n"
    "Enter text:\n";

class DialogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what an aborted earlier run may have left, since its TearDown would not have run.
    DeleteTree(kRoot);
    auto table = defaultShortcuts(registry);
    // A fatal failure here makes GoogleTest skip the test body, so no test works with an empty
    // table.
    ASSERT_TRUE(table) << table.error().Message();
    shortcuts = std::move(*table);
  }
  void TearDown() override { DeleteTree(kRoot); }

  // The choices whose entry is written below both parents, in order a to f.
  std::string installed() {
    std::string choices;
    for (const std::string choice : {"a", "b", "c", "d", "e", "f"}) {
      const std::string key = shortcuts.at(choice).GetKey();
      bool folder = KeyExists(registry.Path("Directory\\shell\\" + key + "\\command"));
      bool background =
          KeyExists(registry.Path("Directory\\background\\shell\\" + key + "\\command"));
      // An entry present below one parent only is reported here, so the result can rest on the
      // folder side alone. EXPECT is needed because the ASSERT macros cannot be used in a function
      // that returns a value.
      EXPECT_EQ(folder, background) << choice;
      if (folder) {
        choices += choice;
      }
    }
    return choices;
  }

  // Declared before the table, whose entries install through it, so it is built first and
  // destroyed last.
  PrefixRegistry registry{kRoot};
  Shortcuts shortcuts;
};

TEST_F(DialogueTest, InstallsTheChosenEntriesInTheOrderTyped) {
  struct Row {
    std::string input;
    std::string confirmations;
    std::string installed;
  };
  // Confirmations follow the typed order, while installed() reports from a to f, so "db" still
  // yields "bd". A repeated letter installs and confirms twice but leaves one entry. The answer
  // ends at the first line feed or at the end of input, so "f\nabcdef\n" installs f alone, and a
  // carriage return before the line feed is dropped. A lone q and an empty answer succeed without
  // installing anything.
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
    // SetUp runs once for the whole test, so without this the entries of one row would be counted
    // in the next.
    DeleteTree(kRoot);
    std::istringstream in(row.input);
    std::ostringstream out;
    auto outcome = installShortcuts(shortcuts, in, out);
    // The streamed message is evaluated only if the check fails, so error() is not called on a
    // success.
    EXPECT_TRUE(outcome) << row.input << ": " << outcome.error().Message();
    EXPECT_EQ(out.str(), kMenu + row.confirmations) << row.input;
    EXPECT_EQ(installed(), row.installed) << row.input;
  }
}

TEST_F(DialogueTest, WritesOnlyTheDialogueValues) {
  std::istringstream in("b\n");
  std::ostringstream out;
  ASSERT_TRUE(installShortcuts(shortcuts, in, out));
  const Shortcut& b = shortcuts.at("b");
  const std::string key = registry.Path("Directory\\background\\shell\\tarvex_b_move_recursive");
  // The empty name reads the key's default value. Windows menus take a single ampersand as a
  // shortcut-key mark, so the stored && shows as one.
  EXPECT_EQ(ReadValue(key, "")->bytes, RegSz("tarvex here - move && recursive"));
  EXPECT_EQ(ReadValue(key, "Icon")->bytes, RegSz(b.iconValue()));
  EXPECT_EQ(ReadValue(key + "\\command", "")->bytes,
            RegSz("cmd.exe /k \"" + b.GetCommand() + "\" & pause"));
}

TEST_F(DialogueTest, RefusesTheWholeAnswerWhenACharacterNamesNoEntry) {
  struct Row {
    std::string input;
    std::string message;
  };
  // The message names the first character that is no choice. A q quits only when it stands alone,
  // and letters must be lower case. A two-byte UTF-8 character is reported whole, while an invalid
  // byte is shown escaped. The literal with \xFF is split because the following a would otherwise
  // be read as another hex digit. In "bd\r" no line feed follows, so the carriage return counts as
  // a character.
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
    std::ostringstream out;
    auto outcome = installShortcuts(shortcuts, in, out);
    ASSERT_FALSE(outcome) << row.input;
    EXPECT_EQ(outcome.error().Message(), row.message);
    EXPECT_EQ(out.str(), kMenu) << row.input;
    // Rows such as "bX" start with a valid letter, so this shows that the answer is checked in
    // full before the first install. The tree is not cleared between rows, as none may write to
    // it.
    EXPECT_EQ(installed(), "") << row.input;
  }
}

TEST_F(DialogueTest, AnOverlongAnswerIsAReadErrorAndInstallsNothing) {
  // One byte over the limit, and each byte is a valid choice, so only the length can cause the
  // refusal.
  std::istringstream in(std::string(MaxAnswerBytes + 1, 'a') + "\n");
  std::ostringstream out;
  auto outcome = installShortcuts(shortcuts, in, out);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().Message(), "answer too long: more than 65535 bytes");
  EXPECT_EQ(out.str(), kMenu);
  EXPECT_EQ(installed(), "");
}

TEST_F(DialogueTest, AFailingInstallStopsAndKeepsWhatWasInstalled) {
  // One entry takes 10 fallible calls (5 per parent): the 11th is the first
  // of the second entry, the 14th its command key below the folder menu.
  for (int fail_at : {11, 14}) {
    DeleteTree(kRoot);
    FailingRegistry failing(registry, fail_at);
    // The fixture's table writes past the failing registry, so each pass builds its own table on
    // top of it.
    auto table = defaultShortcuts(failing);
    ASSERT_TRUE(table);
    std::istringstream in("bde\n");
    std::ostringstream out;
    auto outcome = installShortcuts(*table, in, out);
    ASSERT_FALSE(outcome) << fail_at;
    EXPECT_EQ(outcome.error(), failing.Failure);
    // Confirmations appear as entries are finished: b has its line, d broke off and has none, and
    // e was not reached.
    EXPECT_EQ(out.str(), kMenu + "tarvex here - move && recursive installed\n") << fail_at;
    EXPECT_TRUE(KeyExists(registry.Path("Directory\\shell\\tarvex_b_move_recursive\\command")));
    EXPECT_TRUE(
        KeyExists(registry.Path("Directory\\background\\shell\\tarvex_b_move_recursive\\command")));
    // Only the command key is checked for d, because with the 14th call failing its own key was
    // already created.
    EXPECT_FALSE(KeyExists(registry.Path("Directory\\shell\\tarvex_d_copy_recursive\\command")));
    EXPECT_FALSE(KeyExists(registry.Path("Directory\\shell\\tarvex_e_list")));
    // With the 11th call failing, the four keys of b were opened; with the 14th, the folder key of
    // d makes five. That last one must be closed on the error path too.
    EXPECT_EQ(failing.opened, failing.closed);
  }
}

// Lets a test compare the lines without fixing the order in which the table is walked. getline
// drops the line ends, so a missing final one must be checked separately.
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
  std::ostringstream ignored;
  ASSERT_TRUE(installShortcuts(shortcuts, in, ignored));
  ASSERT_EQ(installed(), "abcdef");

  std::ostringstream out;
  uninstallShortcuts(shortcuts, out);
  // Sorted by byte value, so the "&&" line of each pair comes before its "uninstalled" line.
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
  // installed() looks only at the command keys, so this also rules out an entry key left behind
  // without one.
  for (const std::string choice : {"a", "b", "c", "d", "e", "f"}) {
    const std::string key = shortcuts.at(choice).GetKey();
    EXPECT_FALSE(KeyExists(registry.Path("Directory\\shell\\" + key)));
    EXPECT_FALSE(KeyExists(registry.Path("Directory\\background\\shell\\" + key)));
  }

  // With the keys gone no entry can be removed, and only a removed entry gets a line.
  std::ostringstream nothing;
  uninstallShortcuts(shortcuts, nothing);
  EXPECT_EQ(nothing.str(), "");
}

TEST_F(DialogueTest, UninstallPassesOverAnEntryItCannotRemove) {
  std::istringstream in("ac\n");
  std::ostringstream ignored;
  ASSERT_TRUE(installShortcuts(shortcuts, in, ignored));
  // Uninstall starts with the folder menu, so removing that half makes it fail for a before it
  // reaches the background half, which stays. The failure must not keep c from being removed.
  DeleteTree(registry.Path("Directory\\shell\\tarvex_a_move"));

  std::ostringstream out;
  uninstallShortcuts(shortcuts, out);
  EXPECT_EQ(out.str(), "tarvex here - copy uninstalled\n");
  EXPECT_TRUE(KeyExists(registry.Path("Directory\\background\\shell\\tarvex_a_move\\command")));
  EXPECT_FALSE(KeyExists(registry.Path("Directory\\shell\\tarvex_c_copy")));
}

}  // namespace
}  // namespace tarvex::installer
