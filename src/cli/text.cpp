#include "cli/text.hpp"

#include "cli/letters.hpp"
#include "common/text/utf8.hpp"

namespace tarvex::cli {

namespace {

// The code point at the start of text and its length in bytes; a malformed
// sequence gives 0xFFFFFFFF and length 1.
char32_t decodeFirst(std::string_view text, std::size_t& length) {
  const text::Rune rune = text::DecodeRune(text);
  length = rune.width;
  return rune.valid ? rune.value : 0xFFFFFFFF;
}

bool isSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// The length of a white-space character ending text, or 0.
std::size_t trailingSpace(std::string_view text) {
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    std::string_view tail = text.substr(text.size() - n);
    std::size_t length = 0;
    const char32_t r = decodeFirst(tail, length);
    if (length == n && isSpace(r)) {
      return n;
    }
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = 0;
    if (!isSpace(decodeFirst(text, length))) {
      break;
    }
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    const std::size_t n = trailingSpace(text);
    if (n == 0) {
      break;
    }
    text.remove_suffix(n);
  }
  return text;
}

bool StartsWithLetter(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  std::size_t length = 0;
  return IsLetter(decodeFirst(text, length));  // a malformed sequence is no letter
}

std::size_t Width(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++count;
    }
  }
  return count;
}

}  // namespace tarvex::cli
