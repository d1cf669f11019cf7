#include <windows.h>

#include <vector>

#include "filesystem/errors.hpp"
#include "filesystem/path.hpp"
#include "filesystem/wide_windows.hpp"

namespace tarvex::filesystem::path {

const Rules& Native() { return kWindows; }

namespace {

// The folder that a relative path's start names, as the system sees it: the
// working directory ("."), that of a drive ("C:") or the root of the working
// directory's drive ("\").
Result<std::string> fullPath(const std::wstring& start, const std::string& path) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n =
        GetFullPathNameW(start.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) {
      return std::unexpected(SystemError("GetFullPathName", path, GetLastError()));
    }
    if (n < buffer.size()) {
      return detail::Narrow(std::wstring_view(buffer.data(), n));
    }
    buffer.resize(n + 1);
  }
}

}  // namespace

Result<std::string> Abs(const std::string& path) {
  if (IsAbs(path)) {
    return Clean(path);
  }
  // Only the start goes through the system, which would drop a dot or a
  // blank at the end of each element ("trail." would become "trail"); the
  // rest is joined to it as given.
  std::wstring start = L".";
  std::string rest = path;
  if (path.size() >= 2 && kWindows.IsSeparator(path[0]) && kWindows.IsSeparator(path[1])) {
    start = detail::WidePath(path);  // a device or share form of its own
    rest.clear();
  } else if (!path.empty() && kWindows.IsSeparator(path[0])) {
    start = L"\\";
  } else if (path.size() >= 2 && path[1] == ':') {
    start = detail::Widen(path.substr(0, 2));
    rest = path.substr(2);
  }
  auto folder = fullPath(start, path);
  if (!folder) {
    return std::unexpected(folder.error());
  }
  return Join(*folder, rest);
}

std::string ForProgram(const std::string& path) { return detail::Narrow(detail::WidePath(path)); }

}  // namespace tarvex::filesystem::path
