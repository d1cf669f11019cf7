/*
 * Finds an image's format by comparing the first bytes with a table of signatures, then hands the
 * source to that format's reader for the size. The bytes are only peeked at, so the reader starts
 * at the signature and checks it again itself.
 */
#include "imageheader/imageheader.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "imageheader/readers.hpp"
#include "imageheader/source.hpp"

namespace tarvex::imageheader {

const Error ErrUnknownFormat = Error::New("image: unknown format");

namespace {

struct Format {
  std::string_view name;
  // The signature from the first byte; '?' stands for any byte (no signature
  // holds a literal '?').
  std::string_view pattern;
  Result<dimensions::Dimensions> (*read)(Source&);
};

using namespace std::string_view_literals;

// The sv suffix keeps the zero bytes in a pattern, which a plain C string would end at. The first
// match wins. PSD and PSB share a reader and differ only in the name reported.
constexpr std::array kFormats{
    Format{"jpeg", "\xFF\xD8"sv, ReadJPEG},
    Format{"png", "\x89PNG\r\n\x1A\n"sv, ReadPNG},
    Format{"gif", "GIF8?a"sv, ReadGIF},
    Format{"bmp", "BM????\0\0\0\0"sv, ReadBMP},
    Format{"tiff", "II*\0"sv, ReadTIFF},
    Format{"tiff", "MM\0*"sv, ReadTIFF},
    Format{"webp", "RIFF????WEBPVP8"sv, ReadWEBP},
    Format{"psd", "8BPS\0\x01"sv, ReadPSD},
    Format{"psb", "8BPS\0\x02"sv, ReadPSD},
};

// Follows the table, now 15 bytes for WebP, so a longer signature widens the peek by itself.
constexpr std::size_t kLongestPattern = std::ranges::max_element(kFormats, {}, [](const Format& f) {
                                          return f.pattern.size();
                                        })->pattern.size();

bool matches(std::string_view pattern, std::span<const std::uint8_t> head) {
  if (head.size() < pattern.size()) {
    return false;
  }
  for (std::size_t i = 0; i < pattern.size(); i++) {
    // The cast matters where char is signed: 0x89 would compare as -119, not 137.
    if (pattern[i] != '?' && static_cast<std::uint8_t>(pattern[i]) != head[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<Header> Read(filesystem::File& file) {
  Source source(file);
  return Read(source);
}

Result<Header> Read(Source& source) {
  auto head = source.Peek(kLongestPattern);
  if (!head) {
    return std::unexpected(head.error());
  }
  for (const Format& format : kFormats) {
    if (!matches(format.pattern, *head)) {
      continue;
    }
    // A match is final: "GIF85a" fits the pattern, and ReadGIF's error is returned rather than
    // ErrUnknownFormat.
    auto size = format.read(source);
    if (!size) {
      return std::unexpected(size.error());
    }
    return Header{*size, std::string(format.name)};
  }
  return std::unexpected(ErrUnknownFormat);
}

}  // namespace tarvex::imageheader
