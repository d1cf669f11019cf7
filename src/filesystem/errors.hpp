#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tarvex::filesystem {

// "op path: message" ("op: message" when path is empty), the message being
// the system's text for the code (errno, or GetLastError on Windows).
Error SystemError(std::string_view op, std::string_view path, std::int64_t code);

}  // namespace tarvex::filesystem
