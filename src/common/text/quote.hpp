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

// text with only its control characters (C0, DEL and C1) escaped as
// AppendQuoted escapes them; everything else, bytes that are not UTF-8
// included, unchanged and without quotes around.
void AppendControlsEscaped(std::string& out, std::string_view text);

}  // namespace tarvex::text
