/*
 * Builds quoted and control-escaped forms of UTF-8 text by appending to a caller's string. Both
 * appenders walk the text one decoded rune at a time, advance by its width, and share
 * appendEscaped for characters and appendHex for digits. An invalid byte decodes with width 1, so
 * the walk still moves on and that byte can be handled alone.
 */
#include "common/text/quote.hpp"

#include <algorithm>
#include <cstdint>

#include "common/text/printable.hpp"
#include "common/text/utf8.hpp"

namespace tarvex::text {

namespace {

// Writes the lowest digits * 4 bits, highest digit first and zero-padded: 0x1b with 2 digits
// shifts by 4 and then 0 to give "1b", and with 4 digits gives "001b".
void appendHex(std::string& out, std::uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kDigits[(value >> shift) & 0x0F];
  }
}

// The escape of a character that does not print.
void appendEscaped(std::string& out, char32_t r) {
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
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

bool isControl(char32_t r) { return r < 0x20 || (r >= 0x7F && r <= 0x9F); }

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const Rune rune = DecodeRune(text.substr(i));
    if (!rune.valid) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[i]), 2);
    } else if (rune.value == '"' || rune.value == '\\') {
      out += '\\';
      out += static_cast<char>(rune.value);
    } else if (IsPrint(rune.value)) {
      out.append(text.substr(i, rune.width));
    } else {
      appendEscaped(out, rune.value);
    }
    i += rune.width;
  }
  out += '"';
}

std::string Quote(std::string_view text) {
  std::string out;
  // Enough when nothing needs escaping: the text plus its two quotes.
  out.reserve(text.size() + 2);
  AppendQuoted(out, text);
  return out;
}

void AppendControlsEscaped(std::string& out, std::string_view text) {
  // Plain ASCII without controls, the usual name, goes in whole.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
    out += text;
    return;
  }
  std::size_t i = 0;
  while (i < text.size()) {
    const Rune rune = DecodeRune(text.substr(i));
    const auto byte = static_cast<unsigned char>(text[i]);
    if (rune.valid && isControl(rune.value)) {
      appendEscaped(out, rune.value);
    } else if (!rune.valid && byte >= 0x80 && byte <= 0x9F) {
      // A terminal that reads 8-bit controls takes this byte for a C1
      // control (0x9B starts a sequence as ESC [ does).
      out += "\\x";
      appendHex(out, byte, 2);
    } else {
      // Invalid bytes outside 0x80 to 0x9F also land here and are copied singly, since their width
      // is 1.
      out.append(text.substr(i, rune.width));
    }
    i += rune.width;
  }
}

}  // namespace tarvex::text
