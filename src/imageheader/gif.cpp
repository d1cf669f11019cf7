// GIF: the size comes from the logical screen descriptor that follows the
// six-byte version; a global colour table announced there must be present.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "imageheader/readers.hpp"

namespace tarvex::imageheader {

namespace {

constexpr std::size_t kHeaderLength = 13;  // version (6) and screen descriptor (7)
constexpr std::uint8_t kGlobalColorTable = 0x80;

// A byte sequence as a double-quoted text with escapes: printable ASCII as
// is, the usual C escapes, \xNN for other control bytes and for bytes that
// are not valid UTF-8, and valid UTF-8 sequences as they stand (C1 controls
// as \u00NN).
std::string quote(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  auto hexByte = [&](std::uint8_t b) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  };
  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      switch (b) {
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
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        default:
          if (b < 0x20 || b == 0x7F) {
            hexByte(b);
          } else {
            out += static_cast<char>(b);
          }
      }
      i++;
      continue;
    }
    // The length of a well-formed UTF-8 sequence starting here, or 0.
    std::size_t len = 0;
    std::uint32_t rune = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      rune = b & 0x1FU;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      rune = b & 0x0FU;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      rune = b & 0x07U;
    }
    if (len == 0 || i + len > bytes.size()) {
      hexByte(b);
      i++;
      continue;
    }
    bool ok = true;
    for (std::size_t k = 1; k < len; k++) {
      if ((bytes[i + k] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      rune = (rune << 6) | (bytes[i + k] & 0x3FU);
    }
    // Reject overlong forms, surrogates and values past U+10FFFF.
    if (ok && ((len == 3 && rune < 0x800) || (len == 4 && rune < 0x10000) ||
               (rune >= 0xD800 && rune <= 0xDFFF) || rune > 0x10FFFF)) {
      ok = false;
    }
    if (!ok) {
      hexByte(b);
      i++;
      continue;
    }
    if (rune <= 0x9F || rune == 0xAD) {
      out += "\\u00";
      out += kHex[(rune >> 4) & 0xF];
      out += kHex[rune & 0xF];
    } else {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), len);
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace

Result<dimensions::Dimensions> ReadGIF(Source& source) {
  auto header = source.Read(kHeaderLength);
  if (!header) {
    return std::unexpected(Error::Wrap("gif: reading header", header.error()));
  }
  const std::string_view version(reinterpret_cast<const char*>(header->data()), 6);
  if (version != "GIF87a" && version != "GIF89a") {
    return Fail("gif: can't recognize format " + quote(header->subspan(0, 6)));
  }
  const auto size = dimensions::New(LE16(header->subspan(6, 2)), LE16(header->subspan(8, 2)));
  const std::uint8_t flags = (*header)[10];
  if ((flags & kGlobalColorTable) != 0) {
    const std::size_t entries = std::size_t{1} << ((flags & 0x07U) + 1);
    if (auto table = source.Skip(3 * entries); !table) {
      return std::unexpected(Error::Wrap("gif: reading color table", table.error()));
    }
  }
  return size;
}

}  // namespace tarvex::imageheader
