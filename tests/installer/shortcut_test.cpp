/*
 * Checks the texts a shortcut is made of, without installing one: the default table and the
 * command, icon and label strings. The in-memory registry is there only because a shortcut needs
 * one to be built, so these tests need no Windows registry. The quoting test builds its rows
 * first, partly from a list of special characters, and then runs them through one loop.
 */
#include "installer/shortcut.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/fakes.hpp"
#include "os/os.hpp"

namespace tarvex::installer {
namespace {

// The blank in the folder name is what forces the quotes around the path.
const std::string kBlankBinary = "C:\\Program Files\\tarvex\\tarvex.exe";

TEST(DefaultShortcutsTest, SixEntriesRunningThisExecutable) {
  auto binary = os::Executable();
  ASSERT_TRUE(binary);
  testing::MemRegistry registry;
  auto shortcuts = defaultShortcuts(registry);
  ASSERT_TRUE(shortcuts) << shortcuts.error().Message();
  // Together with the six distinct lookups below, the size rules out any further entry.
  ASSERT_EQ(shortcuts->size(), 6u);

  struct Row {
    std::string choice, key, label, args;
  };
  const Row rows[] = {
      {"a", "tarvex_a_move", "tarvex here - move", " mv"},
      {"b", "tarvex_b_move_recursive", "tarvex here - move && recursive", " mv -r"},
      {"c", "tarvex_c_copy", "tarvex here - copy", " cp"},
      {"d", "tarvex_d_copy_recursive", "tarvex here - copy && recursive", " cp -r"},
      {"e", "tarvex_e_list", "tarvex here - list", " ls"},
      {"f", "tarvex_f_list_recursive", "tarvex here - list && recursive", " ls -r"},
  };
  for (const Row& row : rows) {
    auto it = shortcuts->find(row.choice);
    ASSERT_NE(it, shortcuts->end()) << row.choice;
    EXPECT_EQ(it->second.GetKey(), row.key);
    EXPECT_EQ(it->second.GetLabel(), row.label);
    EXPECT_EQ(it->second.GetCommand(), *binary + row.args);
    // The icon path is quoted even when it has no blank, unlike the path in the command.
    EXPECT_EQ(it->second.iconValue(), "\"" + *binary + "\"");
  }
}

TEST(ShortcutValuesTest, CommandLineQuotesOnlyAPathThatCmdWouldSplit) {
  struct Row {
    std::string binary;
    std::vector<std::string> args;
    std::string command;
  };
  // The third path holds punctuation that must not bring quotes. In the last row the path gets its
  // own pair inside the outer one, which gives two quotes in a row after /k.
  std::vector<Row> rows = {
      {"C:\\Tools\\tarvex.exe",
       {"mv", "-r"},
       "cmd.exe /k \"C:\\Tools\\tarvex.exe mv -r \"%V\\.\"\" & pause"},
      {"C:\\Tools\\tarvex.exe",
       {"ls"},
       "cmd.exe /k \"C:\\Tools\\tarvex.exe ls \"%V\\.\"\" & pause"},
      {"C:\\my-tools_2.0\\t@rvex{x}[y]'~#$+.exe",
       {"cp"},
       "cmd.exe /k \"C:\\my-tools_2.0\\t@rvex{x}[y]'~#$+.exe cp \"%V\\.\"\" & pause"},
      {kBlankBinary,
       {"mv", "-r"},
       "cmd.exe /k \"\"C:\\Program Files\\tarvex\\tarvex.exe\" mv -r \"%V\\.\"\" & pause"},
  };
  // Each character that cmd.exe treats specially outside quotes.
  for (std::string special :
       {" ", "\t", "&", "(", ")", "^", "%", "!", ",", ";", "=", "<", ">", "|"}) {
    // For "&" this gives C:\R&D\tarvex.exe, which cmd.exe would cut at the ampersand if it stood
    // unquoted.
    std::string binary = "C:\\R" + special + "D\\tarvex.exe";
    rows.push_back(
        {binary, {"ls", "-r"}, "cmd.exe /k \"\"" + binary + "\" ls -r \"%V\\.\"\" & pause"});
  }
  rows.push_back({"C:\\x(1)\\tarvex.exe",
                  {"cp"},
                  "cmd.exe /k \"\"C:\\x(1)\\tarvex.exe\" cp \"%V\\.\"\" & pause"});
  testing::MemRegistry registry;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.binary);
    Shortcut shortcut = NewShortcut("k", "l", row.binary, row.args, registry);
    EXPECT_EQ(shortcut.commandValue(), row.command);
    EXPECT_EQ(shortcut.iconValue(), "\"" + row.binary + "\"");
    // The command text itself never carries quotes.
    std::string expected = row.binary;
    // The first row gives C:\Tools\tarvex.exe mv -r, without the folder argument and the cmd.exe
    // wrapping that commandValue adds.
    for (const auto& arg : row.args) {
      expected += " " + arg;
    }
    EXPECT_EQ(shortcut.GetCommand(), expected);
  }
}

}  // namespace
}  // namespace tarvex::installer
