/*
 * Runs the built program's install and uninstall commands against the real registry and checks
 * exit status, printed text and the stored keys and values. A table of the six entries drives the
 * cleanup, the lookups and the expectations, and the fixture clears their keys around each test
 * because the registry outlives the program runs. Tests install by feeding an answer line to the
 * menu, then read the keys back below both the folder and the background parent. A separate test
 * opens the executable as data and checks its icon resource.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/text/wide.hpp"
#include "registry/readback_windows.hpp"
#include "support/install_menu.hpp"
#include "support/program.hpp"
#include "support/tempdir.hpp"

namespace tarvex {
namespace {

using testing::DeleteTree;
using testing::KeyExists;
using testing::ReadValue;
using testing::RegSz;
using testing::RunOptions;
using testing::RunProgram;
using testing::RunTarvex;

// Both parents are relative to HKEY_CLASSES_ROOT and end in a backslash, so that an entry's key
// can be appended directly.
const std::string kFolder = "Directory\\shell\\";
const std::string kBackground = "Directory\\background\\shell\\";

struct Entry {
  std::string choice, key, label, args;
};
// The table is in letter order, which installed() relies on for its result. Labels hold "&&"
// because a Windows menu shows a doubled ampersand as one; the program prints both.
const std::vector<Entry> kEntries = {
    {"a", "tarvex_a_move", "tarvex here - move", "mv"},
    {"b", "tarvex_b_move_recursive", "tarvex here - move && recursive", "mv -r"},
    {"c", "tarvex_c_copy", "tarvex here - copy", "cp"},
    {"d", "tarvex_d_copy_recursive", "tarvex here - copy && recursive", "cp -r"},
    {"e", "tarvex_e_list", "tarvex here - list", "ls"},
    {"f", "tarvex_f_list_recursive", "tarvex here - list && recursive", "ls -r"},
};

// The choice must be a letter of the table, since the search result is dereferenced at once. The
// reference points into the constant table and stays valid for the whole run.
const Entry& entry(const std::string& choice) {
  return *std::find_if(kEntries.begin(), kEntries.end(),
                       [&](const Entry& e) { return e.choice == choice; });
}

const std::string& kMenu = testing::kInstallMenu;

bool isFatalLine(const std::string& err, const std::string& message) {
  static const std::regex head(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )");
  // The time stamp with its brackets and the blank after it is 22 characters long, so the
  // comparison starts at the colour code of FATAL and runs to the end of the output.
  return std::regex_search(err, head) && err.size() > 22 &&
         err.substr(22) == "\x1b[31mFATAL\x1b[0m [" + message + "]\n";
}

// The system's English text for an error code, without the final line break.
std::string systemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and writes its address through the cast
  // pointer, so LocalFree must release it, after the copy is made. IGNORE_INSERTS leaves
  // placeholders such as %1 as they are, as no arguments are passed.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer, length);
  LocalFree(buffer);
  // System messages end in a line break, which would not match the text inside the brackets of a
  // fatal line.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) {
    text.pop_back();
  }
  return text::Narrow(text);
}

// Lets a test compare printed lines without depending on their order; a line printed twice still
// counts twice.
std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The wine prefix is shared by every test of this lane: each test starts and
// ends without any of the program's context-menu keys.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override { removeAll(); }
  void TearDown() override { removeAll(); }

  static void removeAll() {
    for (const Entry& e : kEntries) {
      DeleteTree(kFolder + e.key);
      DeleteTree(kBackground + e.key);
    }
  }

  // No input (nullopt) and an empty string are different cases: the first gives the program the
  // null device, the second an input that ends at once. An empty program path means the built
  // executable.
  static testing::ProgramResult run(const std::vector<std::string>& args,
                                    std::optional<std::string> input = std::nullopt,
                                    const std::string& program = "") {
    RunOptions options;
    options.input = std::move(input);
    if (program.empty()) {
      return RunTarvex(args, options);
    }
    return RunProgram(program, args, options);
  }

  // The choices whose entry is complete below both parents, a to f.
  static std::string installed() {
    std::string choices;
    for (const Entry& e : kEntries) {
      // Looks for the command subkey, not just the entry's own key, so an entry whose installation
      // stopped halfway is not counted. The letters come out in table order whatever the answer's
      // order was, and an entry present below one parent only fails the test here.
      bool folder = KeyExists(kFolder + e.key + "\\command");
      bool background = KeyExists(kBackground + e.key + "\\command");
      EXPECT_EQ(folder, background) << e.choice;
      if (folder) {
        choices += e.choice;
      }
    }
    return choices;
  }

  // The three values of an entry below both parents, byte for byte.
  static void expectValues(const std::string& choice, const std::string& binary,
                           const std::string& command) {
    const Entry& e = entry(choice);
    for (const std::string& parent : {kFolder, kBackground}) {
      const std::string key = parent + e.key;
      // An empty value name reads the key's default value, which holds the label here and the
      // command line in the subkey.
      auto label = ReadValue(key, "");
      auto icon = ReadValue(key, "Icon");
      auto text = ReadValue(key + "\\command", "");
      // A missing value ends this helper before the optionals are dereferenced, but the calling
      // test goes on after it.
      ASSERT_TRUE(label && icon && text) << key;
      EXPECT_EQ(label->type, static_cast<DWORD>(REG_SZ));
      EXPECT_EQ(icon->type, static_cast<DWORD>(REG_SZ));
      EXPECT_EQ(text->type, static_cast<DWORD>(REG_SZ));
      EXPECT_EQ(label->bytes, RegSz(e.label)) << key;
      EXPECT_EQ(icon->bytes, RegSz("\"" + binary + "\"")) << key;
      EXPECT_EQ(text->bytes, RegSz(command)) << key;
    }
  }

  const std::string binary = testing::SiblingProgram("tarvex");
};

TEST_F(InstallTest, InstallsTheChosenEntries) {
  struct Row {
    std::string input;
    std::string confirmations;
    std::string installed;
  };
  // A repeated letter is installed and confirmed twice but leaves one entry, as both writes go to
  // the same key. "q", an empty line and an empty input end with success and install nothing.
  const Row rows[] = {
      {"bd\n",
       "tarvex here - move && recursive installed\ntarvex here - copy && recursive installed\n",
       "bd"},
      {"bd\r\n",
       "tarvex here - move && recursive installed\ntarvex here - copy && recursive installed\n",
       "bd"},
      {"aa\n", "tarvex here - move installed\ntarvex here - move installed\n", "a"},
      {"q\n", "", ""},
      {"\n", "", ""},
      {"", "", ""},
  };
  for (const Row& row : rows) {
    // Without this, entries of earlier rows would still be there: "aa" would read back as "abd"
    // instead of "a".
    removeAll();
    auto result = run({"install"}, row.input);
    EXPECT_EQ(result.status, 0) << row.input << result.err;
    EXPECT_EQ(result.err, "") << row.input;
    EXPECT_EQ(result.out, kMenu + row.confirmations) << row.input;
    EXPECT_EQ(installed(), row.installed) << row.input;
  }
  // Without standard input at all (the null device) nothing is installed either.
  auto result = run({"in"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kMenu);
  EXPECT_EQ(installed(), "");
}

TEST_F(InstallTest, StoresLabelIconAndCommandBelowBothMenus) {
  auto result = run({"install"}, "bd\n");
  ASSERT_EQ(result.status, 0) << result.err;
  // After /k, cmd.exe drops the first and the last quote of the text, which leaves the program
  // call with "%V\." still quoted, then "& pause". For the folder C:\pics the argument becomes
  // "C:\pics\.", which names the same folder. The program path stands without quotes of its own,
  // so this expectation holds only for a build path that needs none.
  expectValues("b", binary, "cmd.exe /k \"" + binary + " mv -r \"%V\\.\"\" & pause");
  expectValues("d", binary, "cmd.exe /k \"" + binary + " cp -r \"%V\\.\"\" & pause");

  // Installing again leaves the same three values.
  result = run({"install"}, "b\n");
  ASSERT_EQ(result.status, 0) << result.err;
  expectValues("b", binary, "cmd.exe /k \"" + binary + " mv -r \"%V\\.\"\" & pause");
}

TEST_F(InstallTest, QuotesAProgramPathWithBlanksInTheCommand) {
  testing::TempDir dir;
  dir.MakeDir("with blank");
  const std::string copy = dir.Join("with blank/tarvex.exe");
  std::filesystem::copy_file(testing::U8Path(binary), testing::U8Path(copy));

  auto result = run({"install"}, "e\n", copy);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kMenu + "tarvex here - list installed\n");
  // The path has its own quotes here, so the text after /k starts with two: cmd.exe drops the
  // outer one and the inner pair keeps the path with its blank in one piece.
  expectValues("e", copy, "cmd.exe /k \"\"" + copy + "\" ls \"%V\\.\"\" & pause");
}

TEST_F(InstallTest, ACharacterNamingNoEntryInstallsNothing) {
  // The valid "b" comes first and still must not be installed: the whole answer is checked before
  // the first key is written.
  auto result = run({"install"}, "bX\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kMenu);
  EXPECT_TRUE(isFatalLine(result.err, "no shortcut for \"X\"")) << result.err;
  EXPECT_EQ(installed(), "");
}

TEST_F(InstallTest, AFailingInstallKeepsTheEarlierEntryAndEndsWithAFatalLine) {
  // Below a volatile key the system refuses to create a lasting subkey, so
  // the second entry fails when its command key is created.
  HKEY volatile_key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CLASSES_ROOT, text::Widen(kFolder + entry("b").key).c_str(), 0, nullptr,
                      REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &volatile_key, nullptr),
      ERROR_SUCCESS);
  // Closing the handle does not delete the key; a volatile key stays until it is deleted or its
  // hive is unloaded, so the program finds it in place.
  RegCloseKey(volatile_key);

  auto result = run({"install"}, "ab\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kMenu + "tarvex here - move installed\n");
  EXPECT_TRUE(isFatalLine(result.err, systemMessage(ERROR_CHILD_MUST_BE_VOLATILE))) << result.err;
  // The key made above still exists for "b", but it has no command subkey, so only "a" counts as
  // installed.
  EXPECT_EQ(installed(), "a");
  // The folder parent is written first, so the failure there must stop the entry before its
  // background key is made.
  EXPECT_FALSE(KeyExists(kBackground + entry("b").key));
}

TEST_F(InstallTest, UninstallRemovesEverythingInstalled) {
  ASSERT_EQ(run({"install"}, "abcdef\n").status, 0);
  ASSERT_EQ(installed(), "abcdef");

  auto result = run({"uninstall"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // The expected lines are in byte order as well: "&" sorts before "u", so each recursive line
  // precedes its plain one.
  EXPECT_EQ(sortedLines(result.out), (std::vector<std::string>{
                                         "tarvex here - copy && recursive uninstalled",
                                         "tarvex here - copy uninstalled",
                                         "tarvex here - list && recursive uninstalled",
                                         "tarvex here - list uninstalled",
                                         "tarvex here - move && recursive uninstalled",
                                         "tarvex here - move uninstalled",
                                     }));
  // Checks the entries' own keys, because installed() would not notice one left behind without its
  // command subkey.
  for (const Entry& e : kEntries) {
    EXPECT_FALSE(KeyExists(kFolder + e.key)) << e.key;
    EXPECT_FALSE(KeyExists(kBackground + e.key)) << e.key;
  }

  // Nothing left: nothing printed, still a success.
  result = run({"un"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

TEST_F(InstallTest, UninstallLeavesTheBackgroundKeysWhenTheFolderKeysAreGone) {
  ASSERT_EQ(run({"install"}, "ab\n").status, 0);
  // The folder key decides whether an entry counts as installed. With it gone, "a" gets no line
  // and its background key stays, while "b" is removed below both parents.
  DeleteTree(kFolder + entry("a").key);

  auto result = run({"uninstall"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "tarvex here - move && recursive uninstalled\n");
  EXPECT_TRUE(KeyExists(kBackground + entry("a").key + "\\command"));
  EXPECT_FALSE(KeyExists(kBackground + entry("b").key));
}

// The executable carries one icon: a single 16x16 image with 16 colours.
TEST(IconTest, TheProgramCarriesOneSixteenColourIcon) {
  const std::wstring path = text::Widen(testing::SiblingProgram("tarvex"));
  // Loaded as a data file, the executable is mapped without running its code, which is enough for
  // the resource functions.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);

  std::vector<LPWSTR> groups;
  // The callback captures nothing, so that it converts to a plain function pointer, and gets the
  // vector through the LONG_PTR parameter. Returning TRUE continues the enumeration, so a second
  // icon group would be seen and fail the count below.
  EnumResourceNamesW(
      module, RT_GROUP_ICON,
      [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) -> BOOL {
        reinterpret_cast<std::vector<LPWSTR>*>(param)->push_back(name);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&groups));
  ASSERT_EQ(groups.size(), 1u);

  // The returned pointer refers to the mapped module and is valid until FreeLibrary, so all reads
  // come before that call. When the resource is not found, the result is null and size keeps its
  // old value.
  auto load = [&](LPCWSTR name, LPCWSTR type, DWORD& size) -> const BYTE* {
    HRSRC found = FindResourceW(module, name, type);
    if (found == nullptr) {
      return nullptr;
    }
    size = SizeofResource(module, found);
    return static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
  };
  DWORD size = 0;
  const BYTE* group = load(groups[0], RT_GROUP_ICON, size);
  ASSERT_NE(group, nullptr);
  // GRPICONDIR (6 bytes) and one 14-byte GRPICONDIRENTRY.
  ASSERT_EQ(size, 6u + 14u);
  // The 16-bit fields are little-endian: the low byte comes first and the high byte is shifted up
  // by 8, so the bytes 01 00 give 1.
  EXPECT_EQ(group[2] | group[3] << 8, 1);  // type: icon
  EXPECT_EQ(group[4] | group[5] << 8, 1);  // one image
  const BYTE* image_entry = group + 6;
  EXPECT_EQ(image_entry[0], 16);                       // width
  EXPECT_EQ(image_entry[1], 16);                       // height
  EXPECT_EQ(image_entry[2], 16);                       // colours
  EXPECT_EQ(image_entry[6] | image_entry[7] << 8, 4);  // bits per pixel
  // The directory entry holds no pixels: its last two bytes are the number of the RT_ICON resource
  // that does.
  const int id = image_entry[12] | image_entry[13] << 8;

  DWORD image_size = 0;
  const BYTE* image = load(MAKEINTRESOURCEW(id), RT_ICON, image_size);
  ASSERT_NE(image, nullptr);
  ASSERT_GE(image_size, sizeof(BITMAPINFOHEADER));
  BITMAPINFOHEADER header;
  // Copied rather than cast, as the resource bytes are not a BITMAPINFOHEADER object.
  std::memcpy(&header, image, sizeof header);
  EXPECT_EQ(header.biWidth, 16);
  EXPECT_EQ(header.biHeight, 32);  // colour bits and mask
  // At 4 bits a pixel a row of 16 takes 8 bytes; a mask row needs 2 and is padded to 4. The size
  // checked next is therefore 40 + 64 + 128 + 64 = 296 bytes.
  EXPECT_EQ(header.biBitCount, 4);
  // Header, 16 palette entries, 4-bit colour rows and 1-bit mask rows.
  EXPECT_EQ(image_size, 40u + 16u * 4u + 16u * 8u + 16u * 4u);
  FreeLibrary(module);
}

}  // namespace
}  // namespace tarvex
