// Photoshop documents, PSD (version 1) and PSB (version 2): the size comes
// from the 26-byte file header. The colour-mode data section is passed over
// and the image resources section is walked block by block, each block
// within the section's length and the file's end.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "imageheader/readers.hpp"

namespace tarvex::imageheader {

namespace {

const Error ErrInvalidPSD = Error::New("psd: invalid format");
const Error ErrChannels = Error::New("psd: unexpected the number of channels");
const Error ErrHeight = Error::New("psd: unexpected the height of the image");
const Error ErrWidth = Error::New("psd: unexpected the width of the image");
const Error ErrDepth = Error::New("psd: unexpected color depth");
const Error ErrResourceSignature = Error::New("psd: invalid image resource signature");
const Error ErrResourceLength = Error::New("psd: image resource exceeds its section");

constexpr std::size_t kHeaderLength = 26;
constexpr std::uint16_t kMaxChannels = 56;
constexpr std::uint32_t kMaxLengthPSD = 30000;
constexpr std::uint32_t kMaxLengthPSB = 300000;

enum ColorMode : std::uint16_t {
  Bitmap = 0,
  Grayscale = 1,
  Indexed = 2,
  RGB = 3,
  CMYK = 4,
};

bool supported(std::uint16_t mode, std::uint16_t depth) {
  switch (mode) {
    case Bitmap:
    case Indexed:
      return true;
    case Grayscale:
    case RGB:
      return depth == 8 || depth == 16 || depth == 32;
    case CMYK:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

// The image resources section: a run of blocks, each a signature, an id, a
// Pascal name padded to even length and data padded to even length.
class Resources {
 public:
  Resources(Source& source, std::uint32_t length) : source_(source), left_(length) {}

  Status Walk() {
    while (left_ > 0) {
      auto signature = read(4);
      if (!signature) {
        return std::unexpected(signature.error());
      }
      const std::string_view sig(reinterpret_cast<const char*>(signature->data()), 4);
      if (sig != "8BIM" && sig != "MeSa" && sig != "PHUT" && sig != "AgHg" && sig != "DCSR") {
        return std::unexpected(ErrResourceSignature);
      }
      auto idAndName = read(3);  // id (2) and the name's length byte
      if (!idAndName) {
        return std::unexpected(idAndName.error());
      }
      const std::uint32_t nameLength = (*idAndName)[2];
      // The length byte and the name together take an even count.
      if (auto st = skip(nameLength + ((1 + nameLength) % 2)); !st) {
        return st;
      }
      auto size = read(4);
      if (!size) {
        return std::unexpected(size.error());
      }
      const std::uint32_t dataLength = BE32(*size);
      if (auto st = skip(dataLength); !st) {
        return st;
      }
      // The pad byte of odd-sized data, when the section still holds it.
      if (dataLength % 2 == 1 && left_ > 0) {
        if (auto st = skip(1); !st) {
          return st;
        }
      }
    }
    return {};
  }

 private:
  Result<std::span<const std::uint8_t>> read(std::uint32_t n) {
    if (n > left_) {
      return std::unexpected(ErrResourceLength);
    }
    left_ -= n;
    return source_.Read(n);
  }
  Status skip(std::uint32_t n) {
    if (n > left_) {
      return std::unexpected(ErrResourceLength);
    }
    left_ -= n;
    return source_.Skip(n);
  }

  Source& source_;
  std::uint32_t left_;
};

}  // namespace

Result<dimensions::Dimensions> ReadPSD(Source& source) {
  auto header = source.Read(kHeaderLength);
  if (!header) {
    return std::unexpected(header.error());
  }
  std::array<std::uint8_t, kHeaderLength> h{};
  std::copy(header->begin(), header->end(), h.begin());
  const std::span<const std::uint8_t> b(h);
  if (b[0] != '8' || b[1] != 'B' || b[2] != 'P' || b[3] != 'S') {
    return std::unexpected(ErrInvalidPSD);
  }
  const std::uint16_t version = BE16(b.subspan(4));
  if (version != 1 && version != 2) {
    return Fail("psd: unexpected file version: " + std::to_string(version));
  }
  const std::uint16_t channels = BE16(b.subspan(12));
  if (channels == 0 || channels > kMaxChannels) {
    return std::unexpected(ErrChannels);
  }
  const std::uint32_t maxLength = version == 1 ? kMaxLengthPSD : kMaxLengthPSB;
  const std::uint32_t height = BE32(b.subspan(14));
  if (height == 0 || height > maxLength) {
    return std::unexpected(ErrHeight);
  }
  const std::uint32_t width = BE32(b.subspan(18));
  if (width == 0 || width > maxLength) {
    return std::unexpected(ErrWidth);
  }
  const std::uint16_t depth = BE16(b.subspan(22));
  if (depth != 1 && depth != 8 && depth != 16 && depth != 32) {
    return std::unexpected(ErrDepth);
  }
  const std::uint16_t mode = BE16(b.subspan(24));
  if (!supported(mode, depth)) {
    return Fail("psd: color mode " + std::to_string(mode) + " depth " + std::to_string(depth) +
                " is not implemeted");
  }

  // Colour-mode data: passed over, its length checked against the file.
  auto colorModeLength = source.Read(4);
  if (!colorModeLength) {
    return std::unexpected(colorModeLength.error());
  }
  if (auto st = source.Skip(BE32(*colorModeLength)); !st) {
    return std::unexpected(st.error());
  }

  auto resourcesLength = source.Read(4);
  if (!resourcesLength) {
    return std::unexpected(resourcesLength.error());
  }
  Resources resources(source, BE32(*resourcesLength));
  if (auto st = resources.Walk(); !st) {
    return std::unexpected(st.error());
  }
  return dimensions::New(width, height);
}

}  // namespace tarvex::imageheader
