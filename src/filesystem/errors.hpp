#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tarvex::filesystem {

// The system's own text for an error code (errno, or GetLastError on
// Windows), starting in lower case.
std::string SystemMessage(std::int64_t code);

// "op path: message" ("op: message" when path is empty).
Error SystemError(std::string_view op, std::string_view path, std::int64_t code);

}  // namespace tarvex::filesystem
