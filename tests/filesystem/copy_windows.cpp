// Copies on Windows: exactly the bytes read from the source with fresh times
// and default attributes, flushed before they get their name, a source that
// changes size part way, and an ending console event part way.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/text/wide.hpp"
#include "filesystem/copystep_windows.hpp"
#include "filesystem/filesystem.hpp"
#include "filesystem/temporaries.hpp"
#include "os/os.hpp"
#include "support/tempdir.hpp"

namespace tarvex::filesystem {
namespace {

using testing::TempDir;

constexpr std::int64_t kMiB = 1 << 20;

std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  }
  return bytes;
}

// Sets the file's size through a handle of its own, as another program would.
void resize(const std::string& path, std::int64_t size) {
  HANDLE h = CreateFileW(text::Widen(path).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  LARGE_INTEGER to{};
  to.QuadPart = size;
  EXPECT_TRUE(SetFilePointerEx(h, to, nullptr, FILE_BEGIN));
  EXPECT_TRUE(SetEndOfFile(h));
  CloseHandle(h);
}

// The file's time of last change, in 100 ns steps since 1601.
std::uint64_t lastWrite(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  EXPECT_TRUE(GetFileAttributesExW(text::Widen(path).c_str(), GetFileExInfoStandard, &data));
  return (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
         data.ftLastWriteTime.dwLowDateTime;
}

std::uint64_t now() {
  FILETIME time{};
  GetSystemTimeAsFileTime(&time);
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Only the bytes are copied: a read-only, hidden, system source of 2001 gives
// a copy with the attributes and times of a new file.
TEST(CopyWindowsTest, ACopyHoldsTheSourceBytesWithFreshTimesAndDefaultAttributes) {
  constexpr DWORD kSourceAttributes =
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  // 1 January 2001, 00:00 UTC.
  constexpr std::uint64_t kOld = 126227808000000000ULL;
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{kMiB}, std::size_t{3 * kMiB + 17}}) {
    TempDir dir;
    const std::string bytes = patterned(size);
    dir.WriteFile("src", bytes);
    {
      HANDLE h = CreateFileW(text::Widen(dir.Join("src")).c_str(), FILE_WRITE_ATTRIBUTES, 0,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      const FILETIME old{static_cast<DWORD>(kOld & 0xFFFFFFFFU), static_cast<DWORD>(kOld >> 32)};
      EXPECT_TRUE(SetFileTime(h, &old, &old, &old));
      CloseHandle(h);
    }
    ASSERT_TRUE(SetFileAttributesW(text::Widen(dir.Join("src")).c_str(), kSourceAttributes));
    std::int64_t steps = 0;
    auto fsys = Filesystem::New(NewOsFs([&steps](std::int64_t) { ++steps; }));
    const std::uint64_t started = now();
    auto status = fsys->Copy(dir.Join("src"), dir.Join("dst"));
    ASSERT_TRUE(status.has_value()) << size << ": " << status.error().Message();
    EXPECT_EQ(dir.ReadFile("dst"), bytes) << size;
    EXPECT_EQ(steps, (static_cast<std::int64_t>(size) + kMiB - 1) / kMiB) << size;
    const DWORD attributes = GetFileAttributesW(text::Widen(dir.Join("dst")).c_str());
    EXPECT_EQ(attributes & kSourceAttributes, 0U) << size;
    // A file system's clock may be coarser than the system's: two seconds of
    // slack (FAT).
    EXPECT_GE(lastWrite(dir.Join("dst")) + 20000000U, started) << size;
    EXPECT_EQ(lastWrite(dir.Join("src")), kOld) << size;
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"dst", "src"})) << size;
    for (const char* name : {"src", "dst"}) {
      SetFileAttributesW(text::Widen(dir.Join(name)).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
  }
}

TEST(CopyWindowsTest, ACopyStartsAtTheSourceStartWhateverWasReadOfIt) {
  TempDir dir;
  const std::string bytes = patterned(static_cast<std::size_t>(kMiB + 5));
  dir.WriteFile("src", bytes);
  auto fs = NewOsFs(CopyStep{});
  // The source read elsewhere meanwhile, near its end.
  auto source = fs->Open(dir.Join("src"));
  ASSERT_TRUE(source.has_value());
  std::vector<std::uint8_t> head(4096);
  ASSERT_TRUE((*source)->ReadAt(kMiB, head).has_value());
  auto copy = fs->StartCopy(dir.Join("src"), dir.Join("dst"));
  ASSERT_TRUE(copy.has_value());
  ASSERT_TRUE((*copy)->Fill().has_value());
  ASSERT_TRUE((*copy)->Publish().has_value());
  copy->reset();
  EXPECT_EQ(dir.ReadFile("dst"), bytes);
}

// The copy's data reaches the disk before the copy gets its name: the flush
// comes after the last chunk, with the temporary file whole and the new name
// still free.
TEST(CopyWindowsTest, TheTemporaryIsFlushedWholeBeforeItGetsItsName) {
  for (std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{2 * kMiB + 3}}) {
    TempDir dir;
    const std::string bytes = patterned(size);
    dir.WriteFile("src", bytes);
    std::vector<std::string> calls;
    std::string flushedBytes;
    bool destinationFree = false;
    auto fsys = Filesystem::New(NewOsFs(
        [&calls](std::int64_t copied) { calls.push_back("chunk " + std::to_string(copied)); },
        [&](const std::string& temporary) {
          calls.push_back("flushed " +
                          std::string(temporary.find(".tarvex-tmp") != std::string::npos
                                          ? "temporary"
                                          : temporary));
          flushedBytes = dir.ReadFile(temporary.substr(dir.Path().size() + 1));
          destinationFree =
              GetFileAttributesW(text::Widen(dir.Join("dst")).c_str()) == INVALID_FILE_ATTRIBUTES;
        }));
    auto status = fsys->Copy(dir.Join("src"), dir.Join("dst"));
    ASSERT_TRUE(status.has_value()) << size << ": " << status.error().Message();
    std::vector<std::string> want;
    for (std::int64_t at = kMiB; at < static_cast<std::int64_t>(size); at += kMiB) {
      want.push_back("chunk " + std::to_string(at));
    }
    if (size > 0) {
      want.push_back("chunk " + std::to_string(size));
    }
    want.emplace_back("flushed temporary");
    EXPECT_EQ(calls, want) << size;
    EXPECT_EQ(flushedBytes, bytes) << size;
    EXPECT_TRUE(destinationFree) << size;
    EXPECT_EQ(dir.ReadFile("dst"), bytes) << size;
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"dst", "src"})) << size;
  }
}

TEST(CopyWindowsTest, ASourceThatChangesSizePartWayIsNotPublished) {
  struct Case {
    const char* name;
    std::int64_t at;    // after this many bytes copied
    std::int64_t size;  // the source gets this size
  };
  const std::int64_t size = 3 * kMiB + 17;
  const Case cases[] = {
      {"shrinks by one byte", kMiB, size - 1},
      {"shrinks to half", kMiB, size / 2},
      {"shrinks to nothing", kMiB, 0},
      {"grows by one byte", kMiB, size + 1},
      {"grows after the last chunk", size, size + kMiB},
      {"shrinks after the last chunk", size, size - 17},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.WriteFile("src", patterned(static_cast<std::size_t>(size)));
    const std::string src = dir.Join("src");
    auto fsys = Filesystem::New(NewOsFs([&](std::int64_t copied) {
      if (copied == c.at) {
        resize(src, c.size);
      }
    }));
    auto status = fsys->Copy(src, dir.Join("dst"));
    ASSERT_FALSE(status.has_value()) << c.name;
    EXPECT_TRUE(status.error() == ErrChangedDuringCopy)
        << c.name << ": " << status.error().Message();
    EXPECT_EQ(status.error().Message(), "file changed during copy");
    EXPECT_EQ(dir.Tree(), std::vector<std::string>{"src"}) << c.name;
  }
}

// The child's exit statuses that tell the copy went on.
constexpr DWORD kNoEvent = 90;
constexpr DWORD kNotStopped = 91;

constexpr const char* kChildDirVariable = "TARVEX_TEST_INTERRUPT_DIR";

// Run by ACtrlCDuringACopyStopsItAndLeavesNoTemporaryFile in a process of its own with a console of
// its own: at the copy's first chunk it sends Ctrl-C to its console, and waits until the event's
// handler has begun. The process ends by the event.
TEST(CopyWindowsTest, DISABLED_InterruptedCopyChild) {
  const char* folder = std::getenv(kChildDirVariable);
  if (folder == nullptr) {
    GTEST_SKIP() << "run by ACtrlCDuringACopyStopsItAndLeavesNoTemporaryFile only";
  }
  os::TakeEndingSignals();
  const std::string dir(folder);
  auto fsys = Filesystem::New(NewOsFs([&dir](std::int64_t copied) {
    if (copied > kMiB) {
      // A chunk after the event: leave a mark for the test to find.
      HANDLE mark = CreateFileW(text::Widen(dir + "\\went on").c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      CloseHandle(mark);
    }
    if (copied != kMiB) {
      return;
    }
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
      std::_Exit(static_cast<int>(kNoEvent));
    }
    while (!filesystem::Ending()) {
      Sleep(1);
    }
  }));
  (void)fsys->Copy(dir + "\\src", dir + "\\dst");
  std::_Exit(static_cast<int>(kNotStopped));
}

std::wstring ownPath() {
  std::vector<wchar_t> buffer(32768);
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  return std::wstring(buffer.data(), n);
}

TEST(CopyWindowsTest, ACtrlCDuringACopyStopsItAndLeavesNoTemporaryFile) {
  TempDir dir;
  dir.WriteFile("src", patterned(static_cast<std::size_t>(8 * kMiB)));

  std::wstring command = L"\"" + ownPath() +
                         L"\" --gtest_filter=CopyWindowsTest.DISABLED_InterruptedCopyChild"
                         L" --gtest_also_run_disabled_tests";
  ASSERT_TRUE(SetEnvironmentVariableW(text::Widen(kChildDirVariable).c_str(),
                                      text::Widen(dir.Path()).c_str()));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  // A console of its own, so that its Ctrl-C reaches no other process.
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                                      CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &process);
  SetEnvironmentVariableW(text::Widen(kChildDirVariable).c_str(), nullptr);
  ASSERT_TRUE(started) << GetLastError();
  CloseHandle(process.hThread);
  const DWORD waited = WaitForSingleObject(process.hProcess, 120'000);
  if (waited != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
  }
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  ASSERT_EQ(waited, WAIT_OBJECT_0) << "the interrupted copy did not end";
  EXPECT_NE(status, kNoEvent) << "the console event could not be sent";
  EXPECT_NE(status, kNotStopped) << "the copy was not stopped";
  // Neither the copy nor its temporary name, nor the mark of a chunk copied
  // after the event.
  EXPECT_EQ(dir.Tree(), std::vector<std::string>{"src"});
}

}  // namespace
}  // namespace tarvex::filesystem
