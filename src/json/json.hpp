#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace tarvex::json {

// A member value of an object written by this package.
using Value = std::variant<std::nullptr_t, bool, std::int64_t, std::string>;
// An object; std::map keeps the members in ascending byte order of their keys.
using Object = std::map<std::string, Value>;

// Appends text as a JSON string, quotes included, with HTML-safe escaping:
// '"' and '\' get a backslash, \n \r \t \b \f stand for their characters,
// other characters below U+0020 and '<', '>', '&' become \u00XX, U+2028 and
// U+2029 become \u2028 and \u2029, and every byte that is not part of a valid
// UTF-8 sequence becomes \ufffd. Everything else (DEL and all valid non-ASCII
// characters included) is copied unchanged.
void AppendString(std::string& out, std::string_view text);

// Appends one value.
void AppendValue(std::string& out, const Value& value);

// Appends the object in compact form: members in key order, no blanks.
void AppendObject(std::string& out, const Object& object);

}  // namespace tarvex::json
