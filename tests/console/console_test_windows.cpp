/*
 * Checks on Windows that text written to a redirected standard handle arrives byte for byte,
 * colour sequences and invalid UTF-8 included. The writers are made while the redirection stands,
 * and the file is read back only after restore has closed its handle.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "console/console.hpp"

namespace tarvex::console {
namespace {

// Points a standard handle at a new temporary file for the lifetime of the
// object.
class redirected {
 public:
  explicit redirected(DWORD which) : which_(which), saved_(GetStdHandle(which)) {
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"tvx", 0, path_);
    // GetTempFileNameW with 0 has already created the file, so CREATE_ALWAYS truncates it instead
    // of failing.
    file_ = CreateFileW(path_, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    SetStdHandle(which_, file_);
  }
  ~redirected() {
    // The handle was opened without delete sharing, so it must be closed before DeleteFileW can
    // succeed.
    restore();
    DeleteFileW(path_);
  }
  void restore() {
    if (file_ != INVALID_HANDLE_VALUE) {
      SetStdHandle(which_, saved_);
      CloseHandle(file_);
      // Also marks that nothing is left to undo when the destructor calls restore again.
      file_ = INVALID_HANDLE_VALUE;
    }
  }
  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool ok() const { return file_ != INVALID_HANDLE_VALUE; }

 private:
  DWORD which_;
  HANDLE saved_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  wchar_t path_[MAX_PATH] = {};
};

TEST(Console, RedirectedStreamsHoldTheBytesUnchanged) {
  const std::string line =
      "[T] \x1b[31mERROR\x1b[0m [\xc3\xa9t\xc3\xa9\xff] \x1b[31mpath\x1b[0m=x\n";
  struct Case {
    DWORD which;
    std::shared_ptr<Writer> (*make)();
  };
  for (const Case c : {Case{STD_OUTPUT_HANDLE, NewStdout}, Case{STD_ERROR_HANDLE, NewStderr},
                       Case{STD_ERROR_HANDLE, NewDirectStderr}}) {
    redirected r(c.which);
    ASSERT_TRUE(r.ok());
    const Status written = c.make()->Write(line);
    const Status second = c.make()->Write("next\n");
    r.restore();
    ASSERT_TRUE(written.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(r.contents(), line + "next\n");
  }
}

}  // namespace
}  // namespace tarvex::console
