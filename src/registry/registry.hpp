#pragma once

#include <cstdint>
#include <string>

#include "common/error.hpp"

// The Windows registry below HKEY_CLASSES_ROOT. Paths and texts are UTF-8;
// they become UTF-16 at the system boundary. Every failure is an error whose
// message is the system's text for its error code.
namespace tarvex::registry {

// Access mask for full control over a key.
inline constexpr std::uint32_t KeyAllAccess = 0xF003F;

// An open key. It holds the system handle and nothing else; Close releases it.
struct Key {
  void* handle = nullptr;
};

// The registry operations the shell integration needs. Paths are full paths
// below HKEY_CLASSES_ROOT, their parts separated by backslashes.
class Registry {
 public:
  virtual ~Registry() = default;

  // Creates the key, or opens it when it exists already.
  virtual Result<Key> CreateKey(const std::string& path, std::uint32_t access) = 0;
  // Stores a REG_SZ value; the empty name is the key's default value.
  virtual Status SetString(Key key, const std::string& name, const std::string& value) = 0;
  // Deletes a key that has no subkeys.
  virtual Status DeleteKey(const std::string& path) = 0;
  // Closes an open key; a failure to close is ignored.
  virtual void Close(Key key) = 0;
};

// The system registry below HKEY_CLASSES_ROOT (Windows only).
Registry& ClassesRoot();

// The error for a system error code: the system's message in US English, or
// in the system's default language when there is none in English, without
// trailing line breaks; "winapi error #N" when the system has no text.
Error SystemError(std::uint32_t code);

}  // namespace tarvex::registry
