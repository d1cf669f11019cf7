// The install dialogue and the stored context-menu command as the shell meets
// them: the answer line read byte for byte, and the command value started the
// way Explorer starts it, for executables in folders whose names cmd.exe
// would otherwise split.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/text/wide.hpp"
#include "e2e/run_helpers.hpp"
#include "registry/readback_windows.hpp"
#include "support/install_menu.hpp"
#include "support/program.hpp"
#include "support/tempdir.hpp"
#include "support/verbatim_windows.hpp"

namespace tarvex {
namespace {

namespace fs = std::filesystem;

using testing::DeleteTree;
using testing::KeyExists;
using testing::ReadValue;
using testing::RunOptions;

const std::vector<std::string> kEntryKeys = {"tarvex_a_move", "tarvex_b_move_recursive",
                                             "tarvex_c_copy", "tarvex_d_copy_recursive",
                                             "tarvex_e_list", "tarvex_f_list_recursive"};
const std::vector<std::string> kParents = {"Directory\\shell\\", "Directory\\background\\shell\\"};

const std::string& kMenu = testing::kInstallMenu;

bool isFatalLine(const std::string& err, const std::string& message) {
  static const std::regex head(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )");
  return std::regex_search(err, head) && err.size() > 22 &&
         err.substr(22) == "\x1b[31mFATAL\x1b[0m [" + message + "]\n";
}

// Each test starts and ends without any of the program's context-menu keys
// (the wine prefix is shared by the whole lane).
class InstallShellTest : public ::testing::Test {
 protected:
  void SetUp() override { removeAll(); }
  void TearDown() override { removeAll(); }

  static void removeAll() {
    for (const std::string& parent : kParents) {
      for (const std::string& key : kEntryKeys) {
        DeleteTree(parent + key);
      }
    }
  }

  static bool anyInstalled() {
    for (const std::string& parent : kParents) {
      for (const std::string& key : kEntryKeys) {
        if (KeyExists(parent + key)) {
          return true;
        }
      }
    }
    return false;
  }

  static testing::ProgramResult install(const std::string& answer,
                                        const std::string& program = "") {
    RunOptions options;
    options.input = answer;
    return testing::RunProgram(program.empty() ? testing::SiblingProgram("tarvex") : program,
                               {"install"}, options);
  }
};

// Standard input is read in binary mode: a carriage return that is not the
// one right before the line feed, and a Ctrl-Z, are characters of the answer
// that name no entry.
TEST_F(InstallShellTest, TheAnswerIsReadByteForByte) {
  struct Row {
    std::string answer;
    std::string character;  // as the fatal line quotes it
  };
  const Row rows[] = {
      {"bd\r\r\n", "\\r"},
      {std::string("a\x1a"
                   "b\n"),
       "\\x1a"},
      {std::string("a\x1a"
                   "b"),
       "\\x1a"},
      {std::string("\x1a\n"), "\\x1a"},
      {"b\rd\n", "\\r"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PathString(testing::U8Path(row.character)));
    removeAll();
    auto result = install(row.answer);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, kMenu);
    EXPECT_TRUE(isFatalLine(result.err, "no shortcut for \"" + row.character + "\"")) << result.err;
    EXPECT_FALSE(anyInstalled());
  }
  // The one carriage return right before the line feed is still dropped.
  auto result = install("bd\r\n");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kMenu +
                            "tarvex here - move && recursive installed\n"
                            "tarvex here - copy && recursive installed\n");
}

std::wstring storedText(const testing::StoredValue& value) {
  std::wstring text;
  for (std::size_t i = 0; i + 1 < value.bytes.size(); i += 2) {
    text += static_cast<wchar_t>(value.bytes[i] | (value.bytes[i + 1] << 8));
  }
  while (!text.empty() && text.back() == L'\0') {
    text.pop_back();
  }
  return text;
}

// Starts a command line as Explorer starts a context-menu command: the whole
// text to CreateProcessW, in the given working folder. Standard input is the
// null device, so that "pause" and the console left open by /k end at once;
// standard output and error go to the file output names, or to the null
// device. Gives whether the process ended.
bool launchLikeExplorer(std::wstring command, const std::string& folder,
                        const std::string& output = "") {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
  std::wstring out_name = output.empty() ? L"NUL" : text::Widen(output);
  HANDLE out = CreateFileW(out_name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, output.empty() ? OPEN_EXISTING : CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION info{};
  std::wstring dir = text::Widen(folder);
  // A start that Wine lost ("internal error") is tried twice more.
  BOOL started = FALSE;
  for (int attempt = 0; !started && attempt < 3; ++attempt) {
    if (attempt > 0) {
      std::fprintf(stderr, "note: CreateProcessW failed (%lu); trying again\n", GetLastError());
    }
    started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             dir.c_str(), &startup, &info);
  }
  CloseHandle(null_in);
  CloseHandle(out);
  if (!started) {
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    return false;
  }
  DWORD waited = WaitForSingleObject(info.hProcess, 120000);
  if (waited != WAIT_OBJECT_0) {
    TerminateProcess(info.hProcess, 1);
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return waited == WAIT_OBJECT_0;
}

// The command text with Explorer's placeholder for the chosen folder filled.
std::wstring fillFolder(std::wstring command, const std::string& folder) {
  const std::wstring wide = text::Widen(folder);
  for (std::size_t at = command.find(L"%V"); at != std::wstring::npos;
       at = command.find(L"%V", at + wide.size())) {
    command.replace(at, 2, wide);
  }
  return command;
}

// The stored command of the "move" entry, started as Explorer starts it,
// renames a picture in the folder: the program at that path really ran.
TEST_F(InstallShellTest, TheStoredCommandStartsTheProgramWhereverItLies) {
  const std::string built = testing::SiblingProgram("tarvex");
  const std::vector<std::string> folders = {
      "C:\\R&D", "C:\\x(1)", "C:\\Program Files", "C:\\Eva 50%", "C:\\a,b;c=d e", "C:\\x^y!",
  };
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    removeAll();
    std::error_code ec;
    bool made_folder = fs::create_directory(testing::U8Path(folder), ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string program = folder + "\\tarvex.exe";
    fs::copy_file(testing::U8Path(built), testing::U8Path(program),
                  fs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();

    auto result = install("a\n", program);
    EXPECT_EQ(result.status, 0) << result.err;
    auto value = ReadValue(kParents[0] + "tarvex_a_move\\command", "");
    if (value) {
      std::wstring command = storedText(*value);
      EXPECT_EQ(text::Narrow(command), "cmd.exe /k \"\"" + program + "\" mv \"%V\\.\"\" & pause");

      testing::TempDir work;
      work.WriteFile("photos here/photo.png", e2e::Png(32, 16));
      EXPECT_TRUE(launchLikeExplorer(fillFolder(command, work.Join("photos here")), work.Path()));
      EXPECT_EQ(work.Tree("photos here"), std::vector<std::string>{"photo_32x16.png"});
    } else {
      ADD_FAILURE() << "no command value stored";
    }

    fs::remove(testing::U8Path(program), ec);
    if (made_folder) {
      fs::remove(testing::U8Path(folder), ec);
    }
  }
}

// Each of the twelve entries, started as Explorer starts it on a folder
// whose name cmd.exe would otherwise split, expand or drop, acts on that
// folder alone: not on the folder that holds it (the working folder of a
// folder's menu), and the recursive ones on its own tree only.
TEST_F(InstallShellTest, EveryEntryActsOnTheChosenFolderOnly) {
  auto installed = install("abcdef\n");
  ASSERT_EQ(installed.status, 0) << installed.err;
  struct Kind {
    std::string key;
    std::string verb;  // "mv", "cp" or "ls"
    bool recursive;
  };
  const Kind kinds[] = {
      {"tarvex_a_move", "mv", false}, {"tarvex_b_move_recursive", "mv", true},
      {"tarvex_c_copy", "cp", false}, {"tarvex_d_copy_recursive", "cp", true},
      {"tarvex_e_list", "ls", false}, {"tarvex_f_list_recursive", "ls", true},
  };
  const std::vector<std::string> names = {
      "Holiday photos",   // blanks
      "R&D (draft)",      // & ( )
      "a^b%c%d 50%off!",  // ^, % between letters, !
      // "Übersicht Фото 写真", non-ASCII letters
      "\xc3\x9c"
      "bersicht \xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe \xe5\x86\x99\xe7\x9c\x9f",
  };
  for (const std::string& parent : kParents) {
    const bool background = parent != kParents[0];
    for (const Kind& kind : kinds) {
      auto value = ReadValue(parent + kind.key + "\\command", "");
      ASSERT_TRUE(value) << parent + kind.key;
      const std::wstring stored = storedText(*value);
      for (const std::string& name : names) {
        SCOPED_TRACE(parent + kind.key + " on " + name);
        testing::TempDir work;
        work.WriteFile("sibling.png", e2e::Png(8, 4));
        work.WriteFile("other/beside.png", e2e::Png(8, 4));
        const std::string chosen = name + "/";
        work.WriteFile(chosen + "top.png", e2e::Png(32, 16));
        work.WriteFile(chosen + "sub/deep.png", e2e::Png(24, 12));
        const std::string folder = work.Join(name);
        const std::string output = work.Join("output.txt");
        work.WriteFile("output.txt", "");
        const std::vector<std::string> before = work.Tree();
        // Wine now and then loses a process while it starts, the console or
        // the program that it starts: a run in which the program printed
        // nothing and nothing changed is tried twice more, each retry printed.
        // A command that never reaches the program fails all three.
        std::string printed;
        for (int attempt = 0; attempt < 3; ++attempt) {
          if (attempt > 0) {
            std::fprintf(stderr, "note: nothing ran (%s); trying again\n", printed.c_str());
          }
          launchLikeExplorer(fillFolder(stored, folder), background ? folder : work.Path(), output);
          printed = work.ReadFile("output.txt");
          if (printed.find("top_32x16") != std::string::npos || work.Tree() != before) {
            break;
          }
        }

        std::vector<std::string> expected = {
            "other/",        "other/beside.png",      "output.txt",      "sibling.png", chosen,
            chosen + "sub/", chosen + "sub/deep.png", chosen + "top.png"};
        if (kind.verb != "ls") {
          expected.push_back(chosen + "top_32x16.png");
          if (kind.recursive) {
            expected.push_back(chosen + "sub/deep_24x12.png");
          }
          if (kind.verb == "mv") {
            std::erase(expected, chosen + "top.png");
            if (kind.recursive) {
              std::erase(expected, chosen + "sub/deep.png");
            }
          }
        }
        std::vector<std::string> tree = work.Tree();
        std::sort(tree.begin(), tree.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(tree, expected) << printed;
        EXPECT_NE(printed.find("top_32x16.png"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("deep_24x12.png") != std::string::npos, kind.recursive) << printed;
        EXPECT_EQ(printed.find("sibling"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("beside"), std::string::npos) << printed;
      }
    }
  }
}

// Each of the twelve entries on a folder whose name ends in a dot, beside
// the folder the plain form would make of it, acts on the chosen folder
// alone. (The working folder is the parent for both menus here: the entries'
// commands name the folder in full and do not depend on it.)
TEST_F(InstallShellTest, EveryEntryActsOnAFolderWhoseNameEndsInADot) {
  auto installed = install("abcdef\n");
  ASSERT_EQ(installed.status, 0) << installed.err;
  const std::string name = "trail.";
  for (const std::string& parent : kParents) {
    for (const std::string& key : kEntryKeys) {
      auto value = ReadValue(parent + key + "\\command", "");
      ASSERT_TRUE(value) << parent + key;
      SCOPED_TRACE(parent + key);
      const std::string verb = key.substr(9, 4);  // "move", "copy" or "list"
      const bool recursive = key.ends_with("_recursive");
      testing::TempDir work;
      for (const std::string& folder : {name, std::string("trail")}) {
        const bool chosen = folder == name;
        const std::string path = work.Path() + "\\" + folder;
        testing::VerbatimMakeDir(path);
        testing::VerbatimMakeDir(path + "\\sub");
        testing::VerbatimWrite(path + "\\top.png", e2e::Png(chosen ? 32 : 8, chosen ? 16 : 4));
        testing::VerbatimWrite(path + "\\sub\\deep.png",
                               e2e::Png(chosen ? 24 : 8, chosen ? 12 : 4));
      }
      const std::string output = work.Join("output.txt");
      work.WriteFile("output.txt", "");
      std::string printed;
      for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
          std::fprintf(stderr, "note: nothing ran (%s); trying again\n", printed.c_str());
        }
        launchLikeExplorer(fillFolder(storedText(*value), work.Join(name)), work.Path(), output);
        printed = work.ReadFile("output.txt");
        if (!printed.empty()) {
          break;
        }
      }
      std::vector<std::string> expected = {
          "output.txt", "trail./",    "trail./sub/",        "trail./sub/deep.png", "trail./top.png",
          "trail/",     "trail/sub/", "trail/sub/deep.png", "trail/top.png"};
      if (verb != "list") {
        expected.emplace_back("trail./top_32x16.png");
        if (recursive) {
          expected.emplace_back("trail./sub/deep_24x12.png");
        }
        if (verb == "move") {
          std::erase(expected, "trail./top.png");
          if (recursive) {
            std::erase(expected, "trail./sub/deep.png");
          }
        }
      }
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(testing::VerbatimTree(work.Path()), expected) << printed;
      // Text lines, whose quoted paths double each backslash.
      EXPECT_NE(printed.find("trail.\\\\top"), std::string::npos) << printed;
      EXPECT_EQ(printed.find("8x4"), std::string::npos) << printed;
      EXPECT_EQ(printed.find("trail\\\\"), std::string::npos) << printed;
      testing::VerbatimRemove(work.Path() + "\\" + name);
    }
  }
}

}  // namespace
}  // namespace tarvex
