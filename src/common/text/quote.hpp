#pragma once

#include <string>
#include <string_view>

namespace tarvex::text {

// The program's one quoting rule, as Go's %q writes a text: a double quote,
// then '"' and '\' escaped, printable characters (see IsPrint) unchanged,
// \a \b \f \n \r \t \v for those controls, \xNN for the other C0 controls,
// DEL and bytes that are not valid UTF-8, \uNNNN or \UNNNNNNNN for other
// characters that do not print, and a closing double quote.
void AppendQuoted(std::string& out, std::string_view text);
std::string Quote(std::string_view text);

// text with only its control characters escaped as AppendQuoted escapes
// them: C0, DEL and C1 characters, and the bytes 0x80 to 0x9F that are not
// part of a valid UTF-8 sequence (a terminal may read them as C1 controls).
// Everything else, other bytes that are not UTF-8 included, is unchanged and
// without quotes around. Every message that shows a path or a name to the
// user goes through it.
void AppendControlsEscaped(std::string& out, std::string_view text);

}  // namespace tarvex::text
