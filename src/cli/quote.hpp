#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex::cli {

namespace quote_detail {

// Whether a code point is shown as it is inside a quoted text: letters,
// marks, numbers, punctuation, symbols and the ASCII blank. Controls,
// separators other than the blank, format characters, surrogates,
// private-use characters and non-characters are escaped.
inline bool isPrint(char32_t r) {
  if (r < 0x80) {
    return r >= 0x20 && r < 0x7F;
  }
  if (r < 0xA1 || r == 0xAD) {
    return false;  // C1 controls, no-break space, soft hyphen
  }
  if (r == 0x061C || r == 0x1680 || r == 0x180E || (r >= 0x2000 && r <= 0x200F) ||
      (r >= 0x2028 && r <= 0x202F) || (r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF ||
      (r >= 0xFFF0 && r <= 0xFFFB) || (r >= 0xD800 && r <= 0xF8FF) ||
      (r >= 0xFDD0 && r <= 0xFDEF) || (r & 0xFFFE) == 0xFFFE || (r >= 0xE0000 && r <= 0xE007F) ||
      r >= 0xF0000) {
    return false;
  }
  return true;
}

// Decodes one UTF-8 sequence at text[i]; false for a malformed one.
inline bool decode(std::string_view text, std::size_t i, char32_t& r, std::size_t& size) {
  const auto c0 = static_cast<unsigned char>(text[i]);
  std::size_t n = 0;
  char32_t min = 0;
  if (c0 < 0x80) {
    r = c0;
    size = 1;
    return true;
  }
  if ((c0 & 0xE0) == 0xC0) {
    n = 2;
    min = 0x80;
    r = c0 & 0x1Fu;
  } else if ((c0 & 0xF0) == 0xE0) {
    n = 3;
    min = 0x800;
    r = c0 & 0x0Fu;
  } else if ((c0 & 0xF8) == 0xF0) {
    n = 4;
    min = 0x10000;
    r = c0 & 0x07u;
  } else {
    return false;
  }
  if (text.size() - i < n) {
    return false;
  }
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) {
      return false;
    }
    r = (r << 6) | (c & 0x3Fu);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    return false;
  }
  size = n;
  return true;
}

inline void appendHex(std::string& out, std::uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kDigits[(value >> shift) & 0xF]);
  }
}

}  // namespace quote_detail

// The text in double quotes with escapes: the backslash and the quote are
// escaped, \a \b \f \n \r \t \v stand for their controls, other controls and
// bytes that are not UTF-8 become \xhh, other characters that do not print
// become \uhhhh or \Uhhhhhhhh. Everything else is kept as it is.
inline std::string Quote(std::string_view text) {
  using namespace quote_detail;
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t r = 0;
    std::size_t size = 1;
    if (!decode(text, i, r, size)) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[i]), 2);
      i += 1;
      continue;
    }
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (isPrint(r)) {
      out.append(text.substr(i, size));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            appendHex(out, static_cast<std::uint32_t>(r), 2);
          } else if (r < 0x10000) {
            out += "\\u";
            appendHex(out, static_cast<std::uint32_t>(r), 4);
          } else {
            out += "\\U";
            appendHex(out, static_cast<std::uint32_t>(r), 8);
          }
      }
    }
    i += size;
  }
  out.push_back('"');
  return out;
}

}  // namespace tarvex::cli
