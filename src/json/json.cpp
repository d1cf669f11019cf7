/*
 * Serialises flat objects to compact JSON by appending to a string the caller owns, so nothing
 * already in it is lost. An object writes its keys and values in turn, and both keys and text
 * values pass through the same escaping.
 */
#include "json/json.hpp"

#include <charconv>
#include <type_traits>

#include "common/text/utf8.hpp"

namespace tarvex::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendControl(std::string& out, unsigned char c) {
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

}  // namespace

void AppendString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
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
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '<':
        case '>':
        case '&':
          appendControl(out, c);
          break;
        default:
          if (c < 0x20) {
            appendControl(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Bytes from 0x80 up are decoded as a whole sequence, since U+2028 and U+2029 can only be
    // recognised by their code point.
    const text::Rune rune = text::DecodeRune(text.substr(i));
    if (!rune.valid) {
      out += "\\ufffd";
    } else if (rune.value == 0x2028) {
      out += "\\u2028";
    } else if (rune.value == 0x2029) {
      out += "\\u2029";
    } else {
      out.append(text.substr(i, rune.width));
    }
    i += rune.width;
  }
  out += '"';
}

void AppendValue(std::string& out, const Value& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot
          // run out of room. to_chars writes no terminator, hence the append up to res.ptr.
          char digits[24];
          const auto res = std::to_chars(digits, digits + sizeof digits, v);
          out.append(digits, res.ptr);
        } else {
          AppendString(out, v);
        }
      },
      value);
}

void AppendObject(std::string& out, const Object& object) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : object) {
    if (!first) {
      out += ',';
    }
    first = false;
    AppendString(out, key);
    out += ':';
    AppendValue(out, value);
  }
  out += '}';
}

}  // namespace tarvex::json
