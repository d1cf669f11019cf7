/*
 * Looks up the text of a Windows error code, first in US English and then in the system default
 * language, strips trailing line breaks and converts it to UTF-8; a code without text yields its
 * number.
 */
#include <windows.h>

#include <string>

#include "common/syserror.hpp"
#include "common/text/wide.hpp"

namespace tarvex {

namespace {

// The system's text for code in one language, empty when it has none.
std::wstring messageIn(DWORD code, DWORD language) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
  // through the buffer argument, hence the cast; that memory must be released with LocalFree.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length > 0 && buffer != nullptr) {
    text.assign(buffer, length);
  }
  if (buffer != nullptr) {
    ::LocalFree(buffer);
  }
  return text;
}

}  // namespace

std::string SystemMessage(std::int64_t code) {
  const auto dword = static_cast<DWORD>(code);
  std::wstring text = messageIn(dword, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (text.empty()) {
    text = messageIn(dword, LANG_SYSTEM_DEFAULT);
  }
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) {
    text.pop_back();
  }
  if (text.empty()) {
    return "winapi error #" + std::to_string(dword);
  }
  return tarvex::text::Narrow(text);
}

}  // namespace tarvex
