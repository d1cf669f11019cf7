#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tarvex::filesystem {

// "op path: message" ("op: message" when path is empty), the message being
// the system's text for the code (errno, or GetLastError on Windows). A code
// that says the process or the system has no descriptor (handle) to spare
// gives an error that Is ErrNoDescriptors, its text unchanged.
Error SystemError(std::string_view op, std::string_view path, std::int64_t code);

// Whether code says that no descriptor (handle) was to be had: POSIX EMFILE
// and ENFILE, Windows ERROR_TOO_MANY_OPEN_FILES.
bool noDescriptors(std::int64_t code);

}  // namespace tarvex::filesystem
