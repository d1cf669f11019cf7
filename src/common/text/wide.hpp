#pragma once

#include <string>
#include <string_view>

namespace tarvex::text {

// UTF-8 to the platform's wide characters (UTF-16 on Windows, UTF-32
// elsewhere) and back. The pair round-trips every wide text, lone UTF-16
// surrogates included (they travel as three-byte sequences, as in WTF-8), so
// a file name the system hands out can always be handed back. Bytes that are
// not UTF-8 become U+FFFD.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

}  // namespace tarvex::text
