#include <windows.h>

#include "filesystem/errors.hpp"
#include "filesystem/wide_windows.hpp"

namespace tarvex::filesystem {

std::string SystemMessage(std::int64_t code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) {
    text = detail::Narrow(std::wstring_view(buffer, n));
  }
  if (buffer != nullptr) {
    LocalFree(buffer);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) {
    text = "winapi error #" + std::to_string(code);
  }
  return text;
}

}  // namespace tarvex::filesystem
