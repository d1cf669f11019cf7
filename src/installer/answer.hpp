#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace tarvex::installer {

// The longest answer line accepted, in bytes before its line feed.
inline constexpr std::size_t MaxAnswerBytes = 65535;

// Reads one line: it ends at a line feed or at the end of input, and a
// carriage return right before the line feed is dropped. End of input before
// any character gives the empty answer. A line longer than MaxAnswerBytes,
// or a failing stream, is an error.
Result<std::string> readAnswer(std::istream& in);

// The answer's characters in order, UTF-8 decoded; a byte that does not begin
// a valid UTF-8 sequence is a character of its own.
std::vector<std::string> splitCharacters(std::string_view answer);

}  // namespace tarvex::installer
