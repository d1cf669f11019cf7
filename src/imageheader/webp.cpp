// WebP: a RIFF form WEBP whose chunks are walked, within the RIFF size, up to
// the first VP8X (extended: canvas size), VP8 (lossy: key-frame header) or
// VP8L (lossless: image header) chunk. Other chunks are skipped unread.

#include <cstdint>
#include <span>
#include <string_view>

#include "imageheader/readers.hpp"

namespace tarvex::imageheader {

namespace {

const Error ErrInvalidWebP = Error::New("webp: invalid format");
const Error ErrMissingRIFFHeader = Error::New("riff: missing RIFF chunk header");
const Error ErrShortChunkHeader = Error::New("riff: short chunk header");
const Error ErrShortChunkData = Error::New("riff: short chunk data");
const Error ErrSubchunkTooLong = Error::New("riff: list subchunk too long");
const Error ErrMissingPadding = Error::New("riff: missing padding byte");
const Error ErrInvalidVP8 = Error::New("vp8: invalid format");
const Error ErrInvalidVP8LHeader = Error::New("vp8l: invalid header");
const Error ErrInvalidVP8LVersion = Error::New("vp8l: invalid version");

constexpr std::uint32_t kChunkHeaderLength = 8;
constexpr std::uint32_t kVP8XLength = 10;
constexpr std::uint32_t kVP8FrameTagLength = 3;
constexpr std::uint32_t kVP8KeyFrameLength = 10;  // frame tag, start code, width, height
constexpr std::uint32_t kVP8LHeaderLength = 5;    // signature and 32 bits of fields

bool is(std::span<const std::uint8_t> b, std::string_view fourcc) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), 4) == fourcc;
}

// The file ending early is reported as the given error; other failures of
// the file pass through.
Error endsAs(const Error& err, const Error& eofError) {
  return err.Is(ErrUnexpectedEOF) ? eofError : err;
}

std::uint32_t le24(std::span<const std::uint8_t> b) {
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16);
}

Result<dimensions::Dimensions> readVP8X(Source& source, std::uint32_t length) {
  if (length != kVP8XLength) {
    return std::unexpected(ErrInvalidWebP);
  }
  auto b = source.Read(kVP8XLength);
  if (!b) {
    return std::unexpected(b.error());
  }
  return dimensions::New(std::int64_t{le24(b->subspan(4))} + 1,
                         std::int64_t{le24(b->subspan(7))} + 1);
}

Result<dimensions::Dimensions> readVP8(Source& source, std::uint32_t length) {
  if (length < kVP8FrameTagLength) {
    return std::unexpected(ErrUnexpectedEOF);
  }
  auto tag = source.Read(kVP8FrameTagLength);
  if (!tag) {
    return std::unexpected(tag.error());
  }
  // Only a key frame carries the size; a still image is one key frame.
  if (((*tag)[0] & 1) != 0) {
    return std::unexpected(ErrInvalidVP8);
  }
  if (length < kVP8KeyFrameLength) {
    return std::unexpected(ErrUnexpectedEOF);
  }
  auto b = source.Read(kVP8KeyFrameLength - kVP8FrameTagLength);
  if (!b) {
    return std::unexpected(b.error());
  }
  if ((*b)[0] != 0x9D || (*b)[1] != 0x01 || (*b)[2] != 0x2A) {
    return std::unexpected(ErrInvalidVP8);
  }
  return dimensions::New(LE16(b->subspan(3)) & 0x3FFF, LE16(b->subspan(5)) & 0x3FFF);
}

Result<dimensions::Dimensions> readVP8L(Source& source, std::uint32_t length) {
  if (length < kVP8LHeaderLength) {
    return std::unexpected(ErrUnexpectedEOF);
  }
  auto b = source.Read(kVP8LHeaderLength);
  if (!b) {
    return std::unexpected(b.error());
  }
  if ((*b)[0] != 0x2F) {
    return std::unexpected(ErrInvalidVP8LHeader);
  }
  // From the lowest bit: width - 1 (14), height - 1 (14), alpha hint (1),
  // version (3).
  const std::uint32_t fields = LE32(b->subspan(1));
  if ((fields >> 29) != 0) {
    return std::unexpected(ErrInvalidVP8LVersion);
  }
  return dimensions::New(std::int64_t{fields & 0x3FFF} + 1,
                         std::int64_t{(fields >> 14) & 0x3FFF} + 1);
}

}  // namespace

Result<dimensions::Dimensions> ReadWEBP(Source& source) {
  auto riff = source.Read(kChunkHeaderLength);
  if (!riff) {
    return std::unexpected(endsAs(riff.error(), ErrMissingRIFFHeader));
  }
  if (!is(*riff, "RIFF")) {
    return std::unexpected(ErrMissingRIFFHeader);
  }
  const std::uint32_t riffLength = LE32(riff->subspan(4));
  if (riffLength < 4) {
    return std::unexpected(ErrShortChunkData);
  }
  auto form = source.Read(4);
  if (!form) {
    return std::unexpected(endsAs(form.error(), ErrShortChunkData));
  }
  if (!is(*form, "WEBP")) {
    return std::unexpected(ErrInvalidWebP);
  }

  // What the RIFF size leaves for chunks not yet walked.
  std::uint32_t left = riffLength - 4;
  for (;;) {
    if (left == 0) {
      return std::unexpected(ErrInvalidWebP);
    }
    if (left < kChunkHeaderLength) {
      return std::unexpected(ErrShortChunkHeader);
    }
    auto header = source.Read(kChunkHeaderLength);
    if (!header) {
      return std::unexpected(endsAs(header.error(), ErrShortChunkHeader));
    }
    left -= kChunkHeaderLength;
    const std::uint32_t length = LE32(header->subspan(4));
    if (length > left) {
      return std::unexpected(ErrSubchunkTooLong);
    }
    if (is(*header, "VP8X")) {
      return readVP8X(source, length);
    }
    if (is(*header, "VP8 ")) {
      return readVP8(source, length);
    }
    if (is(*header, "VP8L")) {
      return readVP8L(source, length);
    }
    if (auto st = source.Skip(length); !st) {
      return std::unexpected(endsAs(st.error(), ErrShortChunkData));
    }
    left -= length;
    if (length % 2 == 1) {
      if (left == 0) {
        return std::unexpected(ErrSubchunkTooLong);
      }
      left--;
      if (auto st = source.Skip(1); !st) {
        return std::unexpected(endsAs(st.error(), ErrMissingPadding));
      }
    }
  }
}

}  // namespace tarvex::imageheader
