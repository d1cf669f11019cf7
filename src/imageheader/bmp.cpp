// BMP: the size comes from the bitmap information header. Only the layouts
// that a plain decoder handles are accepted: one plane, 1, 2, 4, 8, 24 or 32
// bits per pixel, no compression (or bit fields that amount to none), and
// pixel data right after the headers and the colour table.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "imageheader/readers.hpp"

namespace tarvex::imageheader {

namespace {

const Error ErrUnsupportedBMP = Error::New("bmp: unsupported BMP image");

constexpr std::uint32_t kFileHeaderLength = 14;
constexpr std::uint32_t kInfoHeaderLength = 40;     // BITMAPINFOHEADER
constexpr std::uint32_t kV4InfoHeaderLength = 108;  // BITMAPV4HEADER
constexpr std::uint32_t kV5InfoHeaderLength = 124;  // BITMAPV5HEADER
constexpr std::uint32_t kBitFields = 3;

}  // namespace

Result<dimensions::Dimensions> ReadBMP(Source& source) {
  std::array<std::uint8_t, kFileHeaderLength + kV5InfoHeaderLength> b{};
  auto start = source.Read(kFileHeaderLength + 4);
  if (!start) {
    return std::unexpected(start.error());
  }
  std::copy(start->begin(), start->end(), b.begin());
  if (b[0] != 'B' || b[1] != 'M') {
    return Fail("bmp: invalid format");
  }
  const std::span<const std::uint8_t> h(b);
  const std::uint32_t offset = LE32(h.subspan(10));
  const std::uint32_t infoLength = LE32(h.subspan(14));
  if (infoLength != kInfoHeaderLength && infoLength != kV4InfoHeaderLength &&
      infoLength != kV5InfoHeaderLength) {
    return std::unexpected(ErrUnsupportedBMP);
  }
  auto rest = source.Read(infoLength - 4);
  if (!rest) {
    return std::unexpected(rest.error());
  }
  std::copy(rest->begin(), rest->end(), b.begin() + kFileHeaderLength + 4);

  const auto width = static_cast<std::int32_t>(LE32(h.subspan(18)));
  std::int64_t height = static_cast<std::int32_t>(LE32(h.subspan(22)));
  if (height < 0) {
    height = -height;  // rows stored top-down
  }
  if (width < 0) {
    return std::unexpected(ErrUnsupportedBMP);
  }
  const std::uint16_t planes = LE16(h.subspan(26));
  const std::uint16_t bpp = LE16(h.subspan(28));
  std::uint32_t compression = LE32(h.subspan(30));
  // Bit fields that select the usual 8-bit channels are no compression at
  // all; the masks sit in the V4 and V5 headers.
  if (compression == kBitFields && infoLength > kInfoHeaderLength &&
      LE32(h.subspan(54)) == 0x00FF0000 && LE32(h.subspan(58)) == 0x0000FF00 &&
      LE32(h.subspan(62)) == 0x000000FF && LE32(h.subspan(66)) == 0xFF000000) {
    compression = 0;
  }
  if (planes != 1 || compression != 0) {
    return std::unexpected(ErrUnsupportedBMP);
  }
  std::uint32_t expected = kFileHeaderLength + infoLength;
  switch (bpp) {
    case 1:
    case 2:
    case 4:
    case 8: {
      std::uint32_t colors = LE32(h.subspan(46));
      const std::uint32_t maxColors = 1U << bpp;
      if (colors == 0) {
        colors = maxColors;
      } else if (colors > maxColors) {
        return std::unexpected(ErrUnsupportedBMP);
      }
      expected += 4 * colors;
      break;
    }
    case 24:
    case 32:
      break;
    default:
      return std::unexpected(ErrUnsupportedBMP);
  }
  if (offset != expected) {
    return std::unexpected(ErrUnsupportedBMP);
  }
  return dimensions::New(width, height);
}

}  // namespace tarvex::imageheader
