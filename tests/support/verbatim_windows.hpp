#pragma once

// Windows: the test's own file work on names the plain path form would
// change (a dot or a blank at the end of an element), through "\\?\" paths:
// a tree's listing, a file written, a tree removed.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/text/wide.hpp"

namespace tarvex::testing {

// The "\\?\" form of an absolute path on a drive.
inline std::string Verbatim(const std::string& path) { return "\\\\?\\" + path; }

// Every file and folder below folder, as relative names with "/"
// separators, folders ending in "/", sorted by bytes.
inline std::vector<std::string> VerbatimTree(const std::string& folder,
                                             const std::string& prefix = "") {
  std::vector<std::string> out;
  WIN32_FIND_DATAW data{};
  HANDLE h = FindFirstFileW(text::Widen(Verbatim(folder) + "\\*").c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) {
    return out;
  }
  do {
    const std::string name = text::Narrow(data.cFileName);
    if (name == "." || name == "..") {
      continue;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      out.push_back(prefix + name + "/");
      auto below = VerbatimTree(folder + "\\" + name, prefix + name + "/");
      out.insert(out.end(), below.begin(), below.end());
    } else {
      out.push_back(prefix + name);
    }
  } while (FindNextFileW(h, &data));
  FindClose(h);
  std::sort(out.begin(), out.end());
  return out;
}

// Makes a folder; fails the test on error.
inline void VerbatimMakeDir(const std::string& path) {
  EXPECT_TRUE(CreateDirectoryW(text::Widen(Verbatim(path)).c_str(), nullptr))
      << path << ": " << GetLastError();
}

// Writes a new file; fails the test on error.
inline void VerbatimWrite(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileW(text::Widen(Verbatim(path)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path << ": " << GetLastError();
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  EXPECT_EQ(written, bytes.size()) << path;
  CloseHandle(h);
}

// The file's bytes, or "" (and a failure) when it cannot be read.
inline std::string VerbatimRead(const std::string& path) {
  HANDLE h = CreateFileW(text::Widen(Verbatim(path)).c_str(), GENERIC_READ, FILE_SHARE_READ,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << path << ": " << GetLastError();
  if (h == INVALID_HANDLE_VALUE) {
    return "";
  }
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    bytes.append(buffer, got);
  }
  CloseHandle(h);
  return bytes;
}

// Removes a file or a folder with everything in it (the temporary folder's
// own removal goes through the plain form, which would miss such names).
inline void VerbatimRemove(const std::string& path) {
  const std::wstring wide = text::Widen(Verbatim(path));
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    EXPECT_TRUE(DeleteFileW(wide.c_str())) << path << ": " << GetLastError();
    return;
  }
  std::vector<std::string> names;
  WIN32_FIND_DATAW data{};
  HANDLE h = FindFirstFileW((wide + L"\\*").c_str(), &data);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = text::Narrow(data.cFileName);
      if (name != "." && name != "..") {
        names.push_back(name);
      }
    } while (FindNextFileW(h, &data));
    FindClose(h);
  }
  for (const std::string& name : names) {
    VerbatimRemove(path + "\\" + name);
  }
  EXPECT_TRUE(RemoveDirectoryW(wide.c_str())) << path << ": " << GetLastError();
}

}  // namespace tarvex::testing
