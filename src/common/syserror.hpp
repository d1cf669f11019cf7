#pragma once

#include <cstdint>
#include <string>

namespace tarvex {

// The operating system's own text for an error code; every message that
// comes from the system is made here. POSIX: the errno text with its first
// letter in lower case, like the program's other texts ("no such file or
// directory"). Windows: the system's message for a GetLastError or registry
// code as it gives it, in US English where it has that text and otherwise in
// the system's language, without its line end; "winapi error #" and the code
// in decimal when the system has no text.
std::string SystemMessage(std::int64_t code);

// A text the system gives (an errno or signal description) in the style of
// the program's own texts: its first letter in lower case.
std::string LowerFirst(std::string text);

}  // namespace tarvex
