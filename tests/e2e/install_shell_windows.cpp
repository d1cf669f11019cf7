// The install dialogue and the stored context-menu command as the shell meets
// them: the answer line read byte for byte, and the command value started the
// way Explorer starts it, for executables in folders whose names cmd.exe
// would otherwise split.

#include <gtest/gtest.h>
#include <windows.h>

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
// text to CreateProcessW, in the folder the menu was opened on. Standard input
// is the null device, so that "pause" and the console left open by /k end at
// once. Gives whether the process ended.
bool launchLikeExplorer(std::wstring command, const std::string& folder) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
  HANDLE null_out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in;
  startup.hStdOutput = null_out;
  startup.hStdError = null_out;
  PROCESS_INFORMATION info{};
  std::wstring dir = text::Widen(folder);
  BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                dir.c_str(), &startup, &info);
  CloseHandle(null_in);
  CloseHandle(null_out);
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
      EXPECT_EQ(text::Narrow(command), "cmd.exe /k \"\"" + program + "\" mv\" & pause");

      testing::TempDir work;
      work.WriteFile("photos here/photo.png", e2e::Png(32, 16));
      EXPECT_TRUE(launchLikeExplorer(command, work.Join("photos here")));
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

}  // namespace
}  // namespace tarvex
