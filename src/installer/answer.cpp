/*
 * Takes one typed line off a stream byte by byte and cuts such a line into single characters for
 * lookup.
 */
#include "installer/answer.hpp"

#include "common/text/utf8.hpp"

namespace tarvex::installer {

Result<std::string> readAnswer(std::istream& in) {
  std::string line;
  for (;;) {
    int c = in.get();
    if (c == std::char_traits<char>::eof()) {
      if (in.bad()) {
        return Fail("reading the answer failed");
      }
      break;
    }
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      break;
    }
    // Tested before the append, so 65535 bytes pass and one more fails; a carriage return counts
    // as well.
    if (line.size() == MaxAnswerBytes) {
      return Fail("answer too long: more than " + std::to_string(MaxAnswerBytes) + " bytes");
    }
    line.push_back(static_cast<char>(c));
  }
  return line;
}

std::vector<std::string> splitCharacters(std::string_view answer) {
  std::vector<std::string> characters;
  while (!answer.empty()) {
    // An invalid byte has width 1, so the view shrinks on every pass.
    const std::size_t length = text::DecodeRune(answer).width;
    characters.emplace_back(answer.substr(0, length));
    answer.remove_prefix(length);
  }
  return characters;
}

}  // namespace tarvex::installer
