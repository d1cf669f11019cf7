/*
 * Deletes a temporary file through the wide calls, ignoring failures.
 */
#include <windows.h>

#include "filesystem/temporaries.hpp"
#include "filesystem/wide_windows.hpp"

namespace tarvex::filesystem {

void removeTemporaryFile(const std::string& path) {
  const std::wstring wide = detail::WidePath(path);
  // DeleteFileW refuses a read-only file, so the attributes are reset first.
  SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(wide.c_str());
}

}  // namespace tarvex::filesystem
