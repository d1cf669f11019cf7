#pragma once

namespace tarvex::text {

// True for the characters that a quoted value shows as they are: Unicode
// letters, marks, numbers, punctuation and symbols, and the ASCII blank.
// Control characters, other spaces, format characters, private use,
// surrogates and unassigned code points are not printable.
bool IsPrint(char32_t r);

}  // namespace tarvex::text
