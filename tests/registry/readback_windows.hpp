#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "common/text/wide.hpp"

// Reads the registry below HKEY_CLASSES_ROOT straight through the system, to
// check what the code under test stored.
namespace tarvex::testing {

struct StoredValue {
  DWORD type = 0;
  std::vector<BYTE> bytes;  // as stored, terminator included
};

inline std::optional<StoredValue> ReadValue(const std::string& key, const std::string& name) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, text::Widen(key).c_str(), 0, KEY_READ, &handle) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  const std::wstring wide_name = text::Widen(name);
  StoredValue value;
  DWORD size = 0;
  LSTATUS status =
      RegQueryValueExW(handle, wide_name.c_str(), nullptr, &value.type, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    value.bytes.resize(size);
    status = RegQueryValueExW(handle, wide_name.c_str(), nullptr, &value.type, value.bytes.data(),
                              &size);
    value.bytes.resize(size);
  }
  RegCloseKey(handle);
  if (status != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

// The bytes of a REG_SZ value holding text: UTF-16 little-endian and a
// terminating zero character.
inline std::vector<BYTE> RegSz(const std::string& text) {
  std::wstring wide = text::Widen(text);
  std::vector<BYTE> bytes;
  for (wchar_t ch : wide) {
    bytes.push_back(static_cast<BYTE>(ch & 0xFF));
    bytes.push_back(static_cast<BYTE>((ch >> 8) & 0xFF));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

inline bool KeyExists(const std::string& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, text::Widen(key).c_str(), 0, KEY_READ, &handle) !=
      ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(handle);
  return true;
}

// Removes a key with everything below it; a missing key is fine.
inline void DeleteTree(const std::string& key) {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, text::Widen(key).c_str());
  RegDeleteKeyW(HKEY_CLASSES_ROOT, text::Widen(key).c_str());
}

// Sets a text value directly, creating the key.
inline void WriteValue(const std::string& key, const std::string& name, const std::string& text) {
  HKEY handle = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, text::Widen(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &handle, nullptr) != ERROR_SUCCESS) {
    return;
  }
  std::vector<BYTE> bytes = RegSz(text);
  RegSetValueExW(handle, text::Widen(name).c_str(), 0, REG_SZ, bytes.data(),
                 static_cast<DWORD>(bytes.size()));
  RegCloseKey(handle);
}

}  // namespace tarvex::testing
