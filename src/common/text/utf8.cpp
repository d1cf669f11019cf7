/*
 * Decodes one UTF-8 character from the front of a text. The lead byte selects the width, the first
 * value bits and the range allowed for the second byte; each continuation byte then adds six bits.
 * A failed check returns the same one-byte invalid result, so a caller stepping by width does not
 * skip bytes that may start a valid character.
 */
#include "common/text/utf8.hpp"

namespace tarvex::text {

namespace {

unsigned char byteAt(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

bool isContinuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

}  // namespace

Rune DecodeRune(std::string_view text, Surrogates surrogates) {
  const unsigned char b0 = byteAt(text, 0);
  if (b0 < 0x80) {
    return Rune{b0, 1, true};
  }
  const Rune invalid{0xFFFD, 1, false};
  std::size_t width = 0;
  // The allowed range of the second byte excludes overlong forms,
  // surrogates and values above U+10FFFF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t value = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
    value = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    value = b0 & 0x0Fu;
    if (b0 == 0xE0) {
      lo = 0xA0;
    } else if (b0 == 0xED && surrogates == Surrogates::Invalid) {
      hi = 0x9F;
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    value = b0 & 0x07u;
    if (b0 == 0xF0) {
      lo = 0x90;
    } else if (b0 == 0xF4) {
      hi = 0x8F;
    }
  } else {
    return invalid;
  }
  // Must come before the reads below, which index the text without a bounds check.
  if (text.size() < width) {
    return invalid;
  }
  const unsigned char b1 = byteAt(text, 1);
  if (b1 < lo || b1 > hi) {
    return invalid;
  }
  // For E2 82 AC the value starts as 2, becomes 0x82 here and 0x20AC after the loop.
  value = (value << 6) | (b1 & 0x3Fu);
  for (std::size_t i = 2; i < width; ++i) {
    const unsigned char b = byteAt(text, i);
    if (!isContinuation(b)) {
      return invalid;
    }
    value = (value << 6) | (b & 0x3Fu);
  }
  return Rune{value, width, true};
}

}  // namespace tarvex::text
