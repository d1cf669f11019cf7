/*
 * Installs and removes single shortcuts in the Windows registry, below a test key, and reads the
 * stored values back. The fixture clears that key around each of its tests and knows both menu
 * parents, the folder and the folder background. Further tests pass the stored command through the
 * Windows argument parser and use FailingRegistry to pin the exact order of registry calls. That
 * order matters to callers: Install and Uninstall finish the folder menu before the background and
 * stop at the first error, so a failure can leave one half in place.
 */
#include "installer/shortcut.hpp"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <vector>

#include "common/text/wide.hpp"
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

// Deleted as a whole by the fixture, so nothing else may be kept below it.
const std::string kRoot = "tarvex-test-installer-shortcut";
const std::string kFolder = "Directory\\shell";
const std::string kBackground = "Directory\\background\\shell";
const std::string kBlankBinary = "C:\\Program Files\\tarvex\\tarvex.exe";

class ShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override { DeleteTree(kRoot); }
  void TearDown() override { DeleteTree(kRoot); }

  // The entry's key below one parent, as the system sees it.
  std::string entry(const std::string& parent, const Shortcut& shortcut) {
    return registry.Path(parent + "\\" + shortcut.GetKey());
  }

  // Checks type and content of the three values below both parents. A value that is missing ends
  // only this helper, not the calling test, as a fatal check returns from the function it stands
  // in.
  void expectInstalled(const Shortcut& shortcut, const std::string& label, const std::string& icon,
                       const std::string& command) {
    for (const std::string& parent : {kFolder, kBackground}) {
      const std::string key = entry(parent, shortcut);
      auto stored_label = ReadValue(key, "");
      auto stored_icon = ReadValue(key, "Icon");
      auto stored_command = ReadValue(key + "\\command", "");
      // Must come before the values are dereferenced below.
      ASSERT_TRUE(stored_label && stored_icon && stored_command) << key;
      EXPECT_EQ(stored_label->type, static_cast<DWORD>(REG_SZ));
      EXPECT_EQ(stored_icon->type, static_cast<DWORD>(REG_SZ));
      EXPECT_EQ(stored_command->type, static_cast<DWORD>(REG_SZ));
      // Compares the stored bytes rather than a converted string, so a difference in the string's
      // ending shows up as well.
      EXPECT_EQ(stored_label->bytes, RegSz(label)) << key;
      EXPECT_EQ(stored_icon->bytes, RegSz(icon)) << key;
      EXPECT_EQ(stored_command->bytes, RegSz(command)) << key;
    }
  }

  PrefixRegistry registry{kRoot};
};

TEST_F(ShortcutTest, InstallWritesTheThreeValuesBelowBothParents) {
  Shortcut shortcut = NewShortcut("tarvex_b_move_recursive", "tarvex here - move && recursive",
                                  "C:\\Tools\\tarvex.exe", {"mv", "-r"}, registry);
  ASSERT_TRUE(shortcut.Install());
  expectInstalled(shortcut, "tarvex here - move && recursive", "\"C:\\Tools\\tarvex.exe\"",
                  "cmd.exe /k \"C:\\Tools\\tarvex.exe mv -r \"%V\\.\"\" & pause");

  // A path with a blank, to show that the nested quotes reach the registry unchanged.
  Shortcut blank =
      NewShortcut("tarvex_c_copy", "tarvex here - copy", kBlankBinary, {"cp"}, registry);
  ASSERT_TRUE(blank.Install());
  expectInstalled(blank, "tarvex here - copy", "\"" + kBlankBinary + "\"",
                  "cmd.exe /k \"\"" + kBlankBinary + "\" cp \"%V\\.\"\" & pause");
}

// The folder Explorer fills in reaches the program as one argument naming that
// folder, a drive's root too (C:\ ends in the backslash that would otherwise
// escape the closing quote).
TEST(ShortcutCommandTest, TheChosenFolderArrivesAsOneArgumentNamingIt) {
  // Only needed to build the shortcut. Nothing is installed, so the test does without the fixture
  // and its cleanup.
  PrefixRegistry registry{kRoot};
  const Shortcut shortcut =
      NewShortcut("tarvex_f_list_recursive", "l", "C:\\Tools\\tarvex.exe", {"ls", "-r"}, registry);
  const std::string stored = shortcut.commandValue();
  const std::string head = "cmd.exe /k \"";
  const std::string tail = "\" & pause";
  // Guards the cut below, whose length would wrap around if the text were shorter than head and
  // tail together.
  ASSERT_TRUE(stored.starts_with(head) && stored.ends_with(tail)) << stored;
  // What cmd.exe /k runs: the text between the outer quotes.
  const std::string inner = stored.substr(head.size(), stored.size() - head.size() - tail.size());
  // Covers a drive root, a plain folder, a name with characters special to cmd.exe, a network path
  // and a blank inside a name.
  for (const std::string folder :
       {"C:\\", "D:\\Photos", "C:\\R&D (1)", "\\\\server\\share\\Holiday", "C:\\a\\b c"}) {
    SCOPED_TRACE(folder);
    std::string line = inner;
    line.replace(line.find("%V"), 2, folder);
    const std::wstring wide = text::Widen(line);
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(wide.c_str(), &count);
    ASSERT_NE(args, nullptr);
    // The program, ls, -r and the folder. A folder split at its blank would give more.
    ASSERT_EQ(count, 4);
    wchar_t full[MAX_PATH];
    const DWORD length = GetFullPathNameW(args[3], MAX_PATH, full, nullptr);
    // One call frees the array and its strings, so args[3] must have been resolved into the local
    // buffer before this.
    LocalFree(args);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(text::Narrow(std::wstring(full, length)), folder);
  }
}

TEST_F(ShortcutTest, InstallingAgainReplacesTheValuesAndKeepsOthers) {
  // Same key name as the shortcut below but another label and program, so each of the three values
  // has to change.
  Shortcut old_path = NewShortcut("tarvex_e_list", "old", "C:\\old.exe", {"ls"}, registry);
  ASSERT_TRUE(old_path.Install());
  // A value that Install does not write. It would vanish if the key were deleted and created anew.
  testing::WriteValue(entry(kFolder, old_path), "Extra", "kept");

  Shortcut shortcut =
      NewShortcut("tarvex_e_list", "tarvex here - list", "C:\\Tools\\tarvex.exe", {"ls"}, registry);
  ASSERT_TRUE(shortcut.Install());
  // The second run finds its own values in place and must succeed as well.
  ASSERT_TRUE(shortcut.Install());
  expectInstalled(shortcut, "tarvex here - list", "\"C:\\Tools\\tarvex.exe\"",
                  "cmd.exe /k \"C:\\Tools\\tarvex.exe ls \"%V\\.\"\" & pause");
  EXPECT_EQ(ReadValue(entry(kFolder, shortcut), "Extra")->bytes, RegSz("kept"));
}

TEST_F(ShortcutTest, UninstallRemovesTheEntryBelowBothParents) {
  Shortcut shortcut =
      NewShortcut("tarvex_a_move", "tarvex here - move", "C:\\t.exe", {"mv"}, registry);
  ASSERT_TRUE(shortcut.Install());
  ASSERT_TRUE(shortcut.Uninstall());
  for (const std::string& parent : {kFolder, kBackground}) {
    EXPECT_FALSE(KeyExists(entry(parent, shortcut)));
    // The parents hold the other entries too, so they must outlive the removal of one.
    EXPECT_TRUE(KeyExists(registry.Path(parent)));
  }

  // The very first deletion now fails, and its system error comes through to the caller unchanged.
  auto again = shortcut.Uninstall();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), registry::SystemError(ERROR_FILE_NOT_FOUND).Message());
}

TEST_F(ShortcutTest, UninstallStopsAtTheFolderMenuWhenItsKeysAreGone) {
  Shortcut shortcut =
      NewShortcut("tarvex_a_move", "tarvex here - move", "C:\\t.exe", {"mv"}, registry);
  ASSERT_TRUE(shortcut.Install());
  // Leaves an entry that exists below the background only.
  DeleteTree(entry(kFolder, shortcut));

  EXPECT_FALSE(shortcut.Uninstall());
  // Uninstall gives up at the missing folder keys, so the background half is still complete.
  EXPECT_TRUE(KeyExists(entry(kBackground, shortcut)));
  EXPECT_TRUE(KeyExists(entry(kBackground, shortcut) + "\\command"));
}

// Each step of Install in order, and what is left of the sequence when the
// N-th step fails: every key opened is closed again and nothing else runs.
TEST_F(ShortcutTest, InstallClosesEveryKeyAndStopsAtTheFirstFailure) {
  // Paths without the test prefix: FailingRegistry sits in front of PrefixRegistry and records
  // them as the shortcut passes them.
  const std::string f = kFolder + "\\k";
  const std::string b = kBackground + "\\k";
  struct Row {
    int fail_at;
    std::vector<std::string> calls;
  };
  // Five calls that can fail, then two closes, so the entry key stays open while its command key
  // is written. "set " ends in a blank because the default value has an empty name.
  const std::vector<std::string> whole_folder = {
      "create " + f, "set ", "set Icon", "create " + f + "\\command", "set ", "close", "close"};
  std::vector<std::string> everything = whole_folder;
  // The background half repeats the folder half, with only the two created paths replaced.
  for (const std::string& call : whole_folder) {
    everything.push_back(call == "create " + f                 ? "create " + b
                         : call == "create " + f + "\\command" ? "create " + b + "\\command"
                                                               : call);
  }
  std::vector<std::string> folder_then_fail = whole_folder;
  folder_then_fail.push_back("create " + b);
  // The failing call is recorded too, so it ends the list before any closes. When call 4 fails
  // only the entry key is open and one close follows; when call 5 fails both are open, which gives
  // the same list as a finished folder half. Call 6 fails with nothing open. Counting starts at 1,
  // so 0 lets all calls through.
  const Row rows[] = {
      {1, {"create " + f}},
      {2, {"create " + f, "set ", "close"}},
      {3, {"create " + f, "set ", "set Icon", "close"}},
      {4, {"create " + f, "set ", "set Icon", "create " + f + "\\command", "close"}},
      {5, whole_folder},
      {6, folder_then_fail},
      {0, everything},
  };
  for (const Row& row : rows) {
    // Rows that fail late leave keys behind, and each row should start from an empty tree.
    DeleteTree(kRoot);
    FailingRegistry failing(registry, row.fail_at);
    Shortcut shortcut = NewShortcut("k", "label", "C:\\t.exe", {"ls"}, failing);
    auto outcome = shortcut.Install();
    EXPECT_EQ(outcome.has_value(), row.fail_at == 0) << row.fail_at;
    if (!outcome) {
      EXPECT_EQ(outcome.error(), failing.Failure) << row.fail_at;
    }
    EXPECT_EQ(failing.calls, row.calls) << row.fail_at;
    EXPECT_EQ(failing.opened, failing.closed) << row.fail_at;
  }
}

TEST_F(ShortcutTest, UninstallDeletesTheCommandKeyFirstAndStopsAtTheFirstFailure) {
  const std::string f = kFolder + "\\k";
  const std::string b = kBackground + "\\k";
  struct Row {
    int fail_at;
    std::vector<std::string> calls;
  };
  // The command key goes first because a registry key that still has subkeys cannot be deleted.
  // Row 3 fails after the folder half is gone, so the list ends at the background's command key.
  const Row rows[] = {
      {1, {"delete " + f + "\\command"}},
      {2, {"delete " + f + "\\command", "delete " + f}},
      {3, {"delete " + f + "\\command", "delete " + f, "delete " + b + "\\command"}},
      {0, {"delete " + f + "\\command", "delete " + f, "delete " + b + "\\command", "delete " + b}},
  };
  for (const Row& row : rows) {
    // Installed through the plain registry, so that these calls are neither counted nor recorded.
    ASSERT_TRUE(NewShortcut("k", "label", "C:\\t.exe", {"ls"}, registry).Install());
    FailingRegistry failing(registry, row.fail_at);
    // A separate object with the same key name removes what the first one installed, so the key
    // name is enough to find the entry.
    auto outcome = NewShortcut("k", "label", "C:\\t.exe", {"ls"}, failing).Uninstall();
    EXPECT_EQ(outcome.has_value(), row.fail_at == 0) << row.fail_at;
    EXPECT_EQ(failing.calls, row.calls) << row.fail_at;
    // A row that failed leaves part of the entry behind, which must not reach the next row.
    DeleteTree(kRoot);
  }
}

}  // namespace
}  // namespace tarvex::installer
