#pragma once

#include <string>
#include <string_view>

#include "os/utf.hpp"

namespace tarvex::filesystem::detail {

using os::Narrow;
using os::Widen;

// A path for the wide calls: slashes become backslashes.
std::wstring WidePath(std::string_view path);

}  // namespace tarvex::filesystem::detail
