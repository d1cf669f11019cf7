#include <windows.h>

#include <gtest/gtest.h>

#include "os/stdio_guard.hpp"
#include "support/tempdir.hpp"

namespace tarvex::os {
namespace {

// The error of a one-byte write to handle, as a log line would meet it.
DWORD writeError(HANDLE handle) {
  DWORD written = 0;
  SetLastError(ERROR_SUCCESS);
  if (WriteFile(handle, "x", 1, &written, nullptr)) {
    return ERROR_SUCCESS;
  }
  return GetLastError();
}

// A handle value that names nothing open any more.
HANDLE staleHandle(const testing::TempDir& dir) {
  const std::wstring path = testing::U8Path(dir.Join("stale")).wstring();
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(handle, INVALID_HANDLE_VALUE);
  CloseHandle(handle);
  return handle;
}

TEST(StdioGuardTest, AStandardHandleThatNamesNothingOpenBecomesNull) {
  // The test's own output goes through the C runtime's descriptors, which
  // keep their handles, so the standard handles may be swapped for a moment.
  testing::TempDir dir;
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE saved = GetStdHandle(which);
    const HANDLE stale = staleHandle(dir);
    const DWORD staleError = writeError(stale);
    SetStdHandle(which, stale);
    GuardStandardStreams();
    const HANDLE guarded = GetStdHandle(which);
    SetStdHandle(which, saved);
    EXPECT_EQ(guarded, nullptr) << which;
    // The stand-in fails as the stale handle did.
    EXPECT_EQ(writeError(guarded), staleError) << which;
  }
}

TEST(StdioGuardTest, LeavesOpenAndAbsentHandlesAlone) {
  testing::TempDir dir;
  const std::wstring path = testing::U8Path(dir.Join("open")).wstring();
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  for (const HANDLE given : {file, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    const HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, given);
    GuardStandardStreams();
    const HANDLE guarded = GetStdHandle(STD_INPUT_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, saved);
    EXPECT_EQ(guarded, given);
  }
  CloseHandle(file);
}

}  // namespace
}  // namespace tarvex::os
