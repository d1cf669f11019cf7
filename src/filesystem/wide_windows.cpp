#include "filesystem/wide_windows.hpp"

namespace tarvex::filesystem::detail {

namespace {

// From this length on a path takes the "\\?\" form: the plain form ends at
// MAX_PATH (260 with the terminating zero; 248 for a folder to be created).
constexpr std::size_t kLongPath = 248;

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

std::wstring WidePath(std::string_view path) {
  std::wstring w = Widen(path);
  // "\\?\..." goes to the system exactly as given.
  if (w.size() >= 4 && isSeparator(w[0]) && isSeparator(w[1]) && w[2] == L'?' &&
      isSeparator(w[3])) {
    w[0] = w[1] = w[3] = L'\\';
    return w;
  }
  for (wchar_t& c : w) {
    if (c == L'/') {
      c = L'\\';
    }
  }
  if (w.size() < kLongPath) {
    return w;
  }
  const bool drive = w.size() >= 3 && w[1] == L':' && w[2] == L'\\' &&
                     ((w[0] >= L'a' && w[0] <= L'z') || (w[0] >= L'A' && w[0] <= L'Z'));
  if (drive) {
    return L"\\\\?\\" + w;
  }
  const bool unc = w.size() >= 3 && w[0] == L'\\' && w[1] == L'\\' && w[2] != L'?' &&
                   w[2] != L'.' && w[2] != L'\\';
  if (unc) {
    return L"\\\\?\\UNC\\" + w.substr(2);
  }
  return w;  // relative or "\\.\...": left to the system
}

}  // namespace tarvex::filesystem::detail
