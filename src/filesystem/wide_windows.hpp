#pragma once

#include <string>
#include <string_view>

#include "common/text/wide.hpp"

namespace tarvex::filesystem::detail {

using text::Narrow;
using text::Widen;

// A path for the wide calls: slashes become backslashes, and an absolute
// path (on a drive or a share) that the plain form would misread gets the
// "\\?\" form, cleaned: one too long for the plain form, and one with an
// element that ends in a dot or a blank, which the plain form drops. A path
// given in the "\\?\" form stays as it is.
std::wstring WidePath(std::string_view path);

}  // namespace tarvex::filesystem::detail
