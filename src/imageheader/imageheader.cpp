#include "imageheader/imageheader.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "imageheader/ifd.hpp"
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
  Result<Size> (*read)(Source&, filesystem::File&);
};

// Readers that only go forward ignore the file; the TIFF reader may seek it
// for directory data that lies behind what it has read.
template <Result<Size> (*Reader)(Source&)>
Result<Size> forward(Source& source, filesystem::File&) {
  return Reader(source);
}

using namespace std::string_view_literals;

constexpr std::array kFormats{
    Format{"jpeg", "\xFF\xD8"sv, forward<ReadJPEG>},
    Format{"png", "\x89PNG\r\n\x1A\n"sv, forward<ReadPNG>},
    Format{"gif", "GIF8?a"sv, forward<ReadGIF>},
    Format{"bmp", "BM????\0\0\0\0"sv, forward<ReadBMP>},
    Format{"tiff", "II*\0"sv, ReadTIFFWithFile},
    Format{"tiff", "MM\0*"sv, ReadTIFFWithFile},
    Format{"webp", "RIFF????WEBPVP8"sv, forward<ReadWEBP>},
    Format{"psd", "8BPS\0\x01"sv, forward<ReadPSD>},
    Format{"psb", "8BPS\0\x02"sv, forward<ReadPSD>},
};

constexpr std::size_t kLongestPattern = std::ranges::max_element(kFormats, {}, [](const Format& f) {
                                          return f.pattern.size();
                                        })->pattern.size();

bool matches(std::string_view pattern, std::span<const std::uint8_t> head) {
  if (head.size() < pattern.size()) {
    return false;
  }
  for (std::size_t i = 0; i < pattern.size(); i++) {
    if (pattern[i] != '?' && static_cast<std::uint8_t>(pattern[i]) != head[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<Header> Read(filesystem::File& file) {
  Source source(file);
  auto head = source.Peek(kLongestPattern);
  if (!head) {
    return std::unexpected(head.error());
  }
  for (const Format& format : kFormats) {
    if (!matches(format.pattern, *head)) {
      continue;
    }
    auto size = format.read(source, file);
    if (!size) {
      return std::unexpected(size.error());
    }
    return Header{size->width, size->height, std::string(format.name)};
  }
  return std::unexpected(ErrUnknownFormat);
}

}  // namespace tarvex::imageheader
