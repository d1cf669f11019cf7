/*
 * Converts between UTF-8 and wchar_t text, with kUtf16 choosing between 16-bit units and whole
 * code points. Widen decodes through DecodeRune and, for 16-bit units, splits values above U+FFFF
 * into surrogate pairs; Narrow joins such pairs and hands each code point to encode. A lone
 * surrogate survives because Widen asks the decoder to allow it and encode writes it as three
 * ordinary bytes.
 */
#include "common/text/wide.hpp"

#include <cstdint>

#include "common/text/utf8.hpp"

namespace tarvex::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr bool kUtf16 = sizeof(wchar_t) == 2;

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::wstring Widen(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    // Encoded surrogates are accepted (generalised UTF-8); anything else
    // malformed yields U+FFFD for one byte.
    const text::Rune rune = text::DecodeRune(utf8.substr(i), text::Surrogates::Allowed);
    const char32_t cp = rune.valid ? rune.value : kReplacement;
    i += rune.width;
    if (kUtf16 && cp >= 0x10000) {
      // U+1F600 leaves 0xF600: the high ten bits, 0x3D, give 0xD83D and the low ten, 0x200, give
      // 0xDE00.
      const char32_t v = cp - 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
  }
  return out;
}

std::string Narrow(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    auto cp = static_cast<char32_t>(static_cast<std::uint32_t>(wide[i]));
    if (kUtf16) {
      cp &= 0xFFFF;
      // A high surrogate at the very end has no partner to read and is encoded alone.
      if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < wide.size()) {
        const auto low = static_cast<char32_t>(static_cast<std::uint32_t>(wide[i + 1]) & 0xFFFF);
        if (low >= 0xDC00 && low < 0xE000) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          // The low half is consumed as well; otherwise the loop would encode it again as a
          // separate character.
          ++i;
        }
      }
    } else if (cp > 0x10FFFF) {
      // Values beyond U+10FFFF have no UTF-8 form, and encode does not check for them.
      cp = kReplacement;
    }
    encode(cp, out);
  }
  return out;
}

}  // namespace tarvex::text
