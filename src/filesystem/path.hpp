#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

// Lexical path operations. The separator rules are a parameter so that the
// rules of either platform can be used (and tested) on any platform; the
// defaults are the rules of the platform the program runs on.
namespace tarvex::filesystem::path {

struct Rules {
  // Windows: both "\" and "/" separate, "\" is written, paths may start with
  // a volume name ("C:" or "\\host\share").
  bool windows = false;
  [[nodiscard]] char Separator() const { return windows ? '\\' : '/'; }
  [[nodiscard]] bool IsSeparator(char c) const { return c == '/' || (windows && c == '\\'); }
};

inline constexpr Rules kPosix{false};
inline constexpr Rules kWindows{true};

// The rules of the platform the program runs on.
const Rules& Native();

// Whether the path is absolute (under Windows rules: a volume and a root).
bool IsAbs(std::string_view path, const Rules& rules = Native());

// The shortest equivalent path by lexical processing: repeated separators
// become one, "." elements are dropped, ".." removes the element before it
// (never above the root), a trailing separator is dropped, and under Windows
// rules every slash becomes a backslash. An empty result is ".".
std::string Clean(std::string_view path, const Rules& rules = Native());

// dir and name joined by one separator and cleaned. A separator at the start
// of name does not make it absolute: it is joined below dir all the same.
std::string Join(std::string_view dir, std::string_view name, const Rules& rules = Native());

// The last element, once trailing separators are removed; "." for an empty
// path and a single separator for a path of separators only.
std::string Base(std::string_view path, const Rules& rules = Native());

// Everything but the last element, cleaned.
std::string Dir(std::string_view path, const Rules& rules = Native());

// The tail of the last element from its last "." on (dot included), or empty.
std::string_view Ext(std::string_view base);

// Whether the path can name a new file. Under Windows rules it cannot when
// an element after the volume holds a character that the system refuses or
// reads otherwise in a name (<>:"|?* and the bytes 1 to 31: a colon would
// name a stream of another file), or when the last element is a reserved
// device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to COM9, LPT0 to
// LPT9, and COM and LPT with a superscript 1, 2 or 3, in any letter case, with
// or without an extension: the bytes would go to the device) or ends in a dot
// or a blank (the system would drop them and create another name); the error
// names the problem. Any name passes under POSIX rules.
Status CheckNewName(std::string_view path, const Rules& rules = Native());

// The path made absolute against the working directory, then cleaned. An
// empty path stands for the working directory.
Result<std::string> Abs(const std::string& path);

// An absolute path as another program started on it should get it: on
// Windows in the "\\?\" form where the plain form would name another file
// (an element that ends in a dot or a blank) or is too long, as the
// program's own file calls take it; elsewhere the path itself.
std::string ForProgram(const std::string& path);

}  // namespace tarvex::filesystem::path
