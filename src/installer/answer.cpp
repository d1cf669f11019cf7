#include "installer/answer.hpp"

#include <cstdint>
#include <cstdio>

namespace tarvex::installer {

namespace {

// Length of the valid UTF-8 sequence at the start of bytes, 0 when invalid.
std::size_t sequenceLength(std::string_view bytes) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::uint8_t lead = byte(0);
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  std::uint32_t min = 0;
  std::uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    min = 0x80;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    min = 0x800;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    min = 0x10000;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (bytes.size() < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; i++) {
    if ((byte(i) & 0xC0u) != 0x80u) {
      return 0;
    }
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return length;
}

}  // namespace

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
    std::size_t length = sequenceLength(answer);
    if (length == 0) {
      length = 1;
    }
    characters.emplace_back(answer.substr(0, length));
    answer.remove_prefix(length);
  }
  return characters;
}

std::string quoteCharacter(std::string_view character) {
  std::string quoted = "\"";
  bool valid = sequenceLength(character) == character.size();
  for (char ch : character) {
    auto byte = static_cast<std::uint8_t>(ch);
    if (ch == '"' || ch == '\\') {
      quoted += '\\';
      quoted += ch;
    } else if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !valid)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(byte));
      quoted += escape;
    } else {
      quoted += ch;
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace tarvex::installer
