#pragma once

#include <cstddef>
#include <string_view>

namespace tarvex::text {

// One decoded character of a UTF-8 text. A byte that does not start a valid
// sequence (a stray continuation byte, a truncated or overlong sequence, a
// surrogate, a value above U+10FFFF) decodes as invalid with width 1, so the
// caller can deal with it byte by byte.
struct Rune {
  char32_t value = 0;
  std::size_t width = 0;
  bool valid = false;
};

// Whether an encoded UTF-16 surrogate (U+D800 to U+DFFF) counts as a
// character. Strict UTF-8 refuses it; the generalised form that carries a
// Windows file name with a lone surrogate accepts it.
enum class Surrogates { Invalid, Allowed };

// Decodes the character at the start of text; text must not be empty. This is
// the program's one UTF-8 decoder.
Rune DecodeRune(std::string_view text, Surrogates surrogates = Surrogates::Invalid);

}  // namespace tarvex::text
