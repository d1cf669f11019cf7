// PNG: the size comes from the IHDR chunk, which must come first. An
// indexed-colour image is read on up to its palette, so that a file whose
// palette is missing or broken is refused here rather than measured.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "imageheader/readers.hpp"

namespace tarvex::imageheader {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;
constexpr std::size_t kIHDRLength = 13;
constexpr std::uint8_t kIndexed = 3;

constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; n++) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; k++) {
      c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    }
    table[n] = c;
  }
  return table;
}();

// The running CRC-32 of a chunk's type and data.
class Crc {
 public:
  void Update(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
      crc_ = kCrcTable[(crc_ ^ b) & 0xFF] ^ (crc_ >> 8);
    }
  }
  [[nodiscard]] std::uint32_t Sum() const { return crc_ ^ 0xFFFFFFFFU; }

 private:
  std::uint32_t crc_ = 0xFFFFFFFFU;
};

std::unexpected<Error> invalid(std::string_view reason) {
  return Fail("png: invalid format: " + std::string(reason));
}

std::unexpected<Error> unsupported(std::string_view reason) {
  return Fail("png: unsupported feature: " + std::string(reason));
}

struct Chunk {
  std::uint32_t length = 0;
  std::array<std::uint8_t, 4> type{};

  [[nodiscard]] bool Is(std::string_view name) const {
    return std::string_view(reinterpret_cast<const char*>(type.data()), type.size()) == name;
  }
};

Result<Chunk> readChunkHeader(Source& source) {
  auto b = source.Read(8);
  if (!b) {
    return std::unexpected(b.error());
  }
  Chunk chunk;
  chunk.length = BE32(*b);
  std::copy_n(b->begin() + 4, 4, chunk.type.begin());
  if (chunk.length > kMaxChunkLength) {
    return invalid("bad chunk length");
  }
  return chunk;
}

// Reads the stored checksum that follows a chunk's data and compares it.
Status verifyChecksum(Source& source, const Crc& crc) {
  auto b = source.Read(4);
  if (!b) {
    return std::unexpected(b.error());
  }
  if (BE32(*b) != crc.Sum()) {
    return invalid("invalid checksum");
  }
  return {};
}

// Reads a chunk's data piece by piece (nothing is allocated by its length)
// and checks its checksum.
Status consumeChunk(Source& source, const Chunk& chunk) {
  Crc crc;
  crc.Update(chunk.type);
  std::uint32_t left = chunk.length;
  while (left > 0) {
    std::size_t n = std::min<std::size_t>(left, Source::kBufferSize);
    auto b = source.Read(n);
    if (!b) {
      return std::unexpected(b.error());
    }
    crc.Update(*b);
    left -= static_cast<std::uint32_t>(n);
  }
  return verifyChecksum(source, crc);
}

bool validDepth(std::uint8_t depth, std::uint8_t colorType) {
  switch (colorType) {
    case 0:  // greyscale
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:  // indexed
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:  // truecolour
    case 4:  // greyscale with alpha
    case 6:  // truecolour with alpha
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

// Walks the chunks after IHDR up to the palette, checking each.
Status readUpToPalette(Source& source, std::uint8_t depth) {
  for (;;) {
    auto chunk = readChunkHeader(source);
    if (!chunk) {
      return std::unexpected(chunk.error());
    }
    if (chunk->Is("PLTE")) {
      const std::uint32_t entries = chunk->length / 3;
      if (chunk->length % 3 != 0 || entries == 0 || entries > (1U << depth)) {
        return invalid("bad PLTE length");
      }
      return consumeChunk(source, *chunk);
    }
    // Image data, the end, transparency or a second header before the
    // palette: the palette is missing or misplaced.
    if (chunk->Is("IDAT") || chunk->Is("IEND") || chunk->Is("tRNS") || chunk->Is("IHDR")) {
      return invalid("chunk out of order");
    }
    if (auto st = consumeChunk(source, *chunk); !st) {
      return st;
    }
  }
}

}  // namespace

Result<dimensions::Dimensions> ReadPNG(Source& source) {
  auto signature = source.Read(kSignature.size());
  if (!signature) {
    return std::unexpected(signature.error());
  }
  if (!std::equal(kSignature.begin(), kSignature.end(), signature->begin())) {
    return invalid("not a PNG file");
  }

  auto chunk = readChunkHeader(source);
  if (!chunk) {
    return std::unexpected(chunk.error());
  }
  if (!chunk->Is("IHDR")) {
    return invalid("chunk out of order");
  }
  if (chunk->length != kIHDRLength) {
    return invalid("bad IHDR length");
  }
  auto data = source.Read(kIHDRLength);
  if (!data) {
    return std::unexpected(data.error());
  }
  std::array<std::uint8_t, kIHDRLength> ihdr{};
  std::copy_n(data->begin(), kIHDRLength, ihdr.begin());
  Crc crc;
  crc.Update(chunk->type);
  crc.Update(ihdr);
  if (auto st = verifyChecksum(source, crc); !st) {
    return std::unexpected(st.error());
  }

  const std::uint8_t depth = ihdr[8];
  const std::uint8_t colorType = ihdr[9];
  if (ihdr[10] != 0) {
    return unsupported("compression method");
  }
  if (ihdr[11] != 0) {
    return unsupported("filter method");
  }
  if (ihdr[12] > 1) {
    return invalid("invalid interlace method");
  }
  const auto width = static_cast<std::int32_t>(BE32(std::span(ihdr).subspan(0, 4)));
  const auto height = static_cast<std::int32_t>(BE32(std::span(ihdr).subspan(4, 4)));
  if (width <= 0 || height <= 0) {
    return invalid("non-positive dimension");
  }
  // A decoder needs up to 8 bytes per pixel (16-bit RGBA); refuse a size
  // whose pixel bytes do not fit a signed 64-bit count.
  const std::int64_t pixels = std::int64_t{width} * std::int64_t{height};
  if (pixels > std::numeric_limits<std::int64_t>::max() / 8) {
    return unsupported("dimension overflow");
  }
  if (!validDepth(depth, colorType)) {
    return unsupported("bit depth " + std::to_string(depth) + ", color type " +
                       std::to_string(colorType));
  }
  if (colorType == kIndexed) {
    if (auto st = readUpToPalette(source, depth); !st) {
      return std::unexpected(st.error());
    }
  }
  return dimensions::New(width, height);
}

}  // namespace tarvex::imageheader
