#include "filesystem/wide_windows.hpp"

#include "filesystem/path.hpp"

namespace tarvex::filesystem::detail {

namespace {

// From this length on a path takes the "\\?\" form: the plain form ends at
// MAX_PATH (260 with the terminating zero; 248 for a folder to be created).
constexpr std::size_t kLongPath = 248;

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Whether an element of the path, other than "." and "..", ends in a dot or
// a blank: the plain form drops those, and names another file ("trail." would
// be "trail").
bool endsAnElementInDotOrBlank(std::wstring_view w) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= w.size(); ++i) {
    if (i < w.size() && w[i] != L'\\') {
      continue;
    }
    const std::wstring_view element = w.substr(start, i - start);
    if (!element.empty() && element != L"." && element != L".." &&
        (element.back() == L'.' || element.back() == L' ')) {
      return true;
    }
    start = i + 1;
  }
  return false;
}

bool isDrivePath(std::wstring_view w) {
  return w.size() >= 3 && w[1] == L':' && w[2] == L'\\' &&
         ((w[0] >= L'a' && w[0] <= L'z') || (w[0] >= L'A' && w[0] <= L'Z'));
}

bool isUncPath(std::wstring_view w) {
  return w.size() >= 3 && w[0] == L'\\' && w[1] == L'\\' && w[2] != L'?' && w[2] != L'.' &&
         w[2] != L'\\';
}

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
  if (w.size() < kLongPath && !endsAnElementInDotOrBlank(w)) {
    return w;
  }
  const bool drive = isDrivePath(w);
  const bool unc = isUncPath(w);
  if (!drive && !unc) {
    return w;  // relative or "\\.\...": left to the system
  }
  // The "\\?\" form takes every element as it is, so "." and ".." are
  // resolved here, as the plain form would.
  w = Widen(path::Clean(path, path::kWindows));
  if (drive) {
    return L"\\\\?\\" + w;
  }
  return L"\\\\?\\UNC\\" + w.substr(2);
}

}  // namespace tarvex::filesystem::detail
