#include <windows.h>

#include <vector>

#include "filesystem/errors.hpp"
#include "filesystem/path.hpp"
#include "filesystem/wide_windows.hpp"

namespace tarvex::filesystem::path {

const Rules& Native() { return kWindows; }

Result<std::string> Abs(const std::string& path) {
  if (IsAbs(path)) {
    return Clean(path);
  }
  std::wstring wide = path.empty() ? std::wstring(L".") : detail::WidePath(path);
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) {
      return std::unexpected(SystemError("GetFullPathName", path, GetLastError()));
    }
    if (n < buffer.size()) {
      return Clean(detail::Narrow(std::wstring_view(buffer.data(), n)));
    }
    buffer.resize(n + 1);
  }
}

}  // namespace tarvex::filesystem::path
