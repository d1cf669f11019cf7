/*
 * Carries registry operations to the Win32 wide-character functions under HKEY_CLASSES_ROOT,
 * widening UTF-8 texts first. Failures come back as an Error that SystemError builds from the
 * system code. A Key from CreateKey stays open until the caller hands it to Close.
 */
#include <windows.h>

#include <limits>
#include <string>

#include "common/syserror.hpp"
#include "common/text/wide.hpp"
#include "registry/registry.hpp"

namespace tarvex::registry {

namespace {

HKEY handleOf(Key key) { return static_cast<HKEY>(key.handle); }

// Status for the LSTATUS of a registry call.
Status check(LSTATUS status) {
  // Registry functions return their error code directly, so GetLastError is not asked.
  if (status != ERROR_SUCCESS) {
    return std::unexpected(SystemError(static_cast<std::uint32_t>(status)));
  }
  return {};
}

class ClassesRootRegistry final : public Registry {
 public:
  Result<Key> CreateKey(const std::string& path, std::uint32_t access) override {
    const std::wstring wide = text::Widen(path);
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, wide.c_str(), 0, nullptr, 0,
                                     static_cast<REGSAM>(access), nullptr, &key, nullptr);
    if (auto ok = check(status); !ok) {
      return std::unexpected(ok.error());
    }
    return Key{key};
  }

  Status SetString(Key key, const std::string& name, const std::string& value) override {
    const std::wstring wide_name = text::Widen(name);
    const std::wstring wide_value = text::Widen(value);
    // The stored length counts the terminating zero character.
    std::size_t bytes = (wide_value.size() + 1) * sizeof(wchar_t);
    // RegSetValueExW takes the size as a DWORD, so a larger count would be cut short by the cast
    // below. The text "ab" gives (2 + 1) * 2 = 6 bytes.
    if (bytes > std::numeric_limits<DWORD>::max()) {
      return std::unexpected(SystemError(ERROR_INVALID_PARAMETER));
    }
    return check(RegSetValueExW(handleOf(key), wide_name.c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(wide_value.c_str()),
                                static_cast<DWORD>(bytes)));
  }

  Status DeleteKey(const std::string& path) override {
    const std::wstring wide = text::Widen(path);
    // This call fails on a key with subkeys, so a tree must be deleted from its deepest keys
    // upwards.
    return check(RegDeleteKeyW(HKEY_CLASSES_ROOT, wide.c_str()));
  }

  void Close(Key key) override {
    // Key is passed by value: the caller's copy keeps the old handle value after this and must not
    // be used again.
    if (key.handle != nullptr) {
      RegCloseKey(handleOf(key));
    }
  }
};

}  // namespace

Registry& ClassesRoot() {
  static ClassesRootRegistry registry;
  return registry;
}

Error SystemError(std::uint32_t code) { return Error::New(SystemMessage(code)); }

}  // namespace tarvex::registry
