/*
 * Picks the one GetLastError code that SystemError marks as ErrNoDescriptors.
 */
#include <windows.h>

#include "filesystem/errors.hpp"

namespace tarvex::filesystem {

bool noDescriptors(std::int64_t code) { return code == ERROR_TOO_MANY_OPEN_FILES; }

}  // namespace tarvex::filesystem
