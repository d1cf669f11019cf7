#pragma once

#include <string>
#include <string_view>

#include "common/text/wide.hpp"

namespace tarvex::filesystem::detail {

using text::Narrow;
using text::Widen;

// A path for the wide calls: slashes become backslashes, and an absolute
// path too long for the plain form gets the "\\?\" form (the path is
// clean already, as that form requires). A path given in the "\\?\" form
// stays as it is.
std::wstring WidePath(std::string_view path);

}  // namespace tarvex::filesystem::detail
