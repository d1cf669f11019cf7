#pragma once

#include <string_view>

namespace tarvex::cli {

// The text without surrounding white space (ASCII and Unicode spaces).
std::string_view TrimSpace(std::string_view text);

// Whether the text begins with a letter: a character of the Unicode letter
// categories (IsLetter), never a digit of any script, a mark, a symbol or a
// malformed byte.
bool StartsWithLetter(std::string_view text);

// The number of characters (UTF-8 code points) of the text.
std::size_t Width(std::string_view text);

}  // namespace tarvex::cli
