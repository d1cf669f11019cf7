/*
 * Drives ReadWEBP with WebP files assembled byte by byte, to fix which chunk supplies the size and
 * which error each kind of damage gives. The builders nest: vp8x(), vp8() and vp8l() make the
 * payload, chunk() adds the header and padding, and riff() wraps the chunks in a form. Lengths and
 * single header bytes can be overridden to make a file contradict itself. The one table from
 * cases() serves twice, whole and cut at each length, and a last test counts file reads.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imageheader/reader_cases.hpp"
#include "imageheader/readers.hpp"
#include "support/memfile.hpp"

namespace tarvex::imageheader {
namespace {

// Lowest byte first, as RIFF stores its numbers; the cast drops the higher bits.
void putLE32(Bytes& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
}

// A chunk with its header and, for odd sizes, the pad byte. A given length
// replaces the true one in the header.
Bytes chunk(std::string_view fourcc, const Bytes& data, std::int64_t length = -1) {
  Bytes out(fourcc.begin(), fourcc.end());
  // The pad byte is not part of the stored length: 5 bytes of data give a length of 5 but 8 + 5 +
  // 1 = 14 bytes in the file. Padding follows the real data even when a false length is given. The
  // parameter is 64 bits wide so that -1 can mean "not given" without taking away any 32-bit
  // length.
  putLE32(out, length < 0 ? static_cast<std::uint32_t>(data.size())
                          : static_cast<std::uint32_t>(length));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() % 2 == 1) {
    out.push_back(0);
  }
  return out;
}

// A RIFF form around the chunks; a given size replaces the true one.
Bytes riff(std::initializer_list<Bytes> chunks, std::string_view form = "WEBP",
           std::int64_t size = -1) {
  Bytes body(form.begin(), form.end());
  for (const Bytes& c : chunks) {
    body.insert(body.end(), c.begin(), c.end());
  }
  Bytes out{'R', 'I', 'F', 'F'};
  // The stored size covers the form type and the chunks with their pads, but not the 8 bytes
  // before it. A form without chunks therefore says 4.
  putLE32(out,
          size < 0 ? static_cast<std::uint32_t>(body.size()) : static_cast<std::uint32_t>(size));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Sizes are stored as 24 bits less one: 1000 becomes 999, the bytes E7 03 00, and 1 << 24 is the
// largest that fits. Both sizes must be at least 1, since 0 would wrap around and read back as
// that largest value.
Bytes vp8x(std::uint32_t w, std::uint32_t h) {
  Bytes d{0x10, 0, 0, 0};
  for (std::uint32_t v : {w - 1, h - 1}) {
    d.insert(d.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                       static_cast<std::uint8_t>(v >> 16)});
  }
  return chunk("VP8X", d);
}

// A key frame (frame tag bit 0 clear) with the given 16-bit size fields,
// whose top two bits are the scaling and not part of the size.
Bytes vp8(std::uint16_t wField, std::uint16_t hField, std::uint8_t tag0 = 0x50,
          std::uint8_t start0 = 0x9D) {
  Bytes d{tag0, 0x02, 0x00, start0, 0x01, 0x2A};
  d.insert(d.end(), {static_cast<std::uint8_t>(wField), static_cast<std::uint8_t>(wField >> 8),
                     static_cast<std::uint8_t>(hField), static_cast<std::uint8_t>(hField >> 8)});
  // Filler behind the size fields, so that the chunk is not refused for its length.
  d.insert(d.end(), 20, 0);
  return chunk("VP8 ", d);
}

Bytes vp8l(std::uint32_t w, std::uint32_t h, std::uint32_t version = 0,
           std::uint8_t signature = 0x2F) {
  // Two 14-bit sizes less one, then a flag bit, then three bits of version. Sizes must lie between
  // 1 and 16384; a larger width would spill into the height. Version 4 sets just the topmost bit,
  // which catches a reader that looks at the lower two.
  const std::uint32_t bits = (w - 1) | ((h - 1) << 14) | (1U << 28) | (version << 29);
  Bytes d{signature};
  putLE32(d, bits);
  d.insert(d.end(), 10, 0);
  return chunk("VP8L", d);
}

std::vector<ReaderCase> cases() {
  const Bytes iccp = chunk("ICCP", Bytes(5, 1));  // odd: padded
  Bytes shortVP8X = chunk("VP8X", Bytes(10, 0));
  // Cut after the header was made, so the chunk still claims 10 bytes while 7 are there.
  shortVP8X.resize(shortVP8X.size() - 3);
  // The RIFF sizes given as sums start with 4 for the form type. Adding 14 ends right after the
  // padded ICCP chunk, 13 leaves out its pad byte, and 14 + 5 stops inside the next 8-byte header.
  // Where the file itself should be what runs out, the RIFF size is set large enough not to be the
  // limit, as with 1000. In the first row the two image chunks disagree, and the extended one
  // wins.
  return {
      {"extended", riff({vp8x(1000, 750), vp8(999, 749)}), 1000, 750, ""},
      {"extended, 24-bit sizes", riff({vp8x(1 << 24, 3)}), 1 << 24, 3, ""},
      {"lossy", riff({vp8(320, 240)}), 320, 240, ""},
      {"lossy with scaling bits", riff({vp8(0xC000 | 320, 0x4000 | 16383)}), 320, 16383, ""},
      {"lossless", riff({vp8l(400, 300)}), 400, 300, ""},
      {"lossless, largest", riff({vp8l(16384, 16384)}), 16384, 16384, ""},
      {"other chunks first", riff({iccp, chunk("EXIF", Bytes(8, 2)), vp8l(9, 7)}), 9, 7, ""},
      {"lossy start code", riff({vp8(320, 240, 0x50, 0x9C)}), 0, 0, "vp8: invalid format"},
      {"lossy inter frame", riff({vp8(320, 240, 0x51)}), 0, 0, "vp8: invalid format"},
      {"lossy chunk too short", riff({chunk("VP8 ", Bytes{0x50, 0x02, 0x00, 0x9D, 0x01, 0x2A})}), 0,
       0, "unexpected EOF"},
      {"lossless signature", riff({vp8l(4, 4, 0, 0x2E)}), 0, 0, "vp8l: invalid header"},
      {"lossless version", riff({vp8l(4, 4, 1)}), 0, 0, "vp8l: invalid version"},
      {"lossless version 4", riff({vp8l(4, 4, 4)}), 0, 0, "vp8l: invalid version"},
      {"lossless chunk too short", riff({chunk("VP8L", Bytes{0x2F, 0, 0})}), 0, 0,
       "unexpected EOF"},
      {"extended chunk of 9 bytes", riff({chunk("VP8X", Bytes(9, 0))}), 0, 0,
       "webp: invalid format"},
      {"extended chunk of 12 bytes", riff({chunk("VP8X", Bytes(12, 0))}), 0, 0,
       "webp: invalid format"},
      {"no image chunk", riff({iccp}), 0, 0, "webp: invalid format"},
      {"no chunk at all", riff({}), 0, 0, "webp: invalid format"},
      {"other form", riff({vp8l(4, 4)}, "WAVE"), 0, 0, "webp: invalid format"},
      {"not RIFF", Bytes{'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'E', 'B', 'P'}, 0, 0,
       "riff: missing RIFF chunk header"},
      {"shorter than a chunk header", Bytes{'R', 'I', 'F', 'F', 4}, 0, 0,
       "riff: missing RIFF chunk header"},
      {"RIFF size below the form", riff({vp8l(4, 4)}, "WEBP", 3), 0, 0, "riff: short chunk data"},
      {"form cut short", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E'}, 0, 0,
       "riff: short chunk data"},
      {"chunk longer than the RIFF size", riff({chunk("VP8L", Bytes(15, 0), 100)}), 0, 0,
       "riff: list subchunk too long"},
      {"RIFF size ends inside a chunk header", riff({iccp, vp8l(4, 4)}, "WEBP", 4 + 14 + 5), 0, 0,
       "riff: short chunk header"},
      {"RIFF size ends before the image chunk", riff({iccp, vp8l(4, 4)}, "WEBP", 4 + 14), 0, 0,
       "webp: invalid format"},
      {"file ends inside a chunk header", riff({iccp, Bytes{'V', 'P', '8'}}, "WEBP", 1000), 0, 0,
       "riff: short chunk header"},
      {"file ends inside a skipped chunk",
       riff({chunk("ICCP", Bytes(6, 0), 0x7FFFFFF0)}, "WEBP", 0xFFFFFFF0), 0, 0,
       "riff: short chunk data"},
      {"pad byte missing at the end of the file",
       riff({Bytes{'I', 'C', 'C', 'P', 5, 0, 0, 0, 1, 2, 3, 4, 5}}, "WEBP", 1000), 0, 0,
       "riff: missing padding byte"},
      {"pad byte outside the RIFF size", riff({iccp}, "WEBP", 4 + 13), 0, 0,
       "riff: list subchunk too long"},
      {"file ends in the extended chunk", riff({shortVP8X}, "WEBP", 4 + 18), 0, 0,
       "unexpected EOF"},
  };
}

TEST(WEBP, Cases) { RunReaderCases(ReadWEBP, cases()); }

TEST(WEBP, EveryPrefixGivesASizeOrAnError) {
  for (const ReaderCase& c : cases()) {
    // Stops short of the full length, which the test above covers. A cut file may still be
    // measurable once the size fields are in, but then the width must be that of the whole file.
    for (std::size_t n = 0; n < c.bytes.size(); n++) {
      auto got = ReadBytes(
          ReadWEBP, Bytes(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(n)));
      if (got) {
        EXPECT_EQ(got->GetWidth(), c.width) << c.name << " " << n;
      } else {
        EXPECT_FALSE(got.error().Message().empty());
      }
    }
  }
}

TEST(WEBP, SkipsALargeChunkWithoutReadingIt) {
  // The chunk to skip is 3 MiB long and stands before the image.
  Bytes bytes = riff({chunk("XMP ", Bytes(3 << 20, 0x20)), vp8l(77, 66)});
  testing::MemFile file(bytes);
  Source source(file);
  auto got = ReadWEBP(source);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->GetWidth(), 77);
  EXPECT_EQ(got->GetHeight(), 66);
  // Two reads are enough for the head of the file and the place behind the large chunk. Going
  // through the chunk in small blocks would take more.
  EXPECT_LE(file.Reads(), 2);
}

}  // namespace
}  // namespace tarvex::imageheader
