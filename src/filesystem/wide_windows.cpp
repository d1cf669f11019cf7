#include "filesystem/wide_windows.hpp"

namespace tarvex::filesystem::detail {

std::wstring WidePath(std::string_view path) {
  std::wstring w = Widen(path);
  for (wchar_t& c : w) {
    if (c == L'/') {
      c = L'\\';
    }
  }
  return w;
}

}  // namespace tarvex::filesystem::detail
