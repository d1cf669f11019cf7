#pragma once

#include <cstddef>
#include <string_view>

namespace tarvex::json {

// One decoded character of a UTF-8 text. A byte that does not start a valid
// sequence (a stray continuation byte, a truncated or overlong sequence, a
// surrogate, a value above U+10FFFF) decodes as invalid with width 1, so the
// caller can deal with it byte by byte.
struct Rune {
  char32_t value = 0;
  std::size_t width = 0;
  bool valid = false;
};

// Decodes the character at the start of text; text must not be empty.
Rune DecodeRune(std::string_view text);

}  // namespace tarvex::json
