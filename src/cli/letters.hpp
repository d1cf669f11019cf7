#pragma once

namespace tarvex::cli {

// Whether r is a letter: a code point of the Unicode general categories Lu,
// Ll, Lt, Lm and Lo. Digits of every script, marks, symbols, U+FFFD,
// unassigned code points and values past U+10FFFF are not.
bool IsLetter(char32_t r);

}  // namespace tarvex::cli
