#include "cli/text.hpp"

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
  const char32_t r = decodeFirst(text, length);
  if (r < 0x80) {
    return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  }
  if (r == 0xFFFFFFFF || r < 0xC0 || r == 0xD7 || r == 0xF7) {
    return false;
  }
  // General punctuation, symbols, arrows, box drawing, CJK punctuation,
  // private use, full-width punctuation, emoji: not letters.
  if ((r >= 0x2000 && r <= 0x2BFF) || (r >= 0x3000 && r <= 0x303F) ||
      (r >= 0xD800 && r <= 0xF8FF) || (r >= 0xFE00 && r <= 0xFE6F) ||
      (r >= 0xFF00 && r <= 0xFF20) || (r >= 0xFF3B && r <= 0xFF40) ||
      (r >= 0xFF5B && r <= 0xFF65) || (r >= 0x1F000 && r <= 0x1FAFF)) {
    return false;
  }
  return true;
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
