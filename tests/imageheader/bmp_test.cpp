/*
 * Builds small BMP files in memory and checks what ReadBMP makes of them: a width and height, or
 * an exact error message. Bmp holds header fields whose defaults describe a valid 640x480 image of
 * 24 bits, so a case changes just the fields it is about and then calls Build. The rows of cases()
 * go through RunReaderCases, while the other two tests cut or patch finished bytes and hand them
 * to ReadBytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "imageheader/reader_cases.hpp"
#include "imageheader/readers.hpp"

namespace tarvex::imageheader {
namespace {

// The fields are not checked against each other, so a case can describe a contradictory file, such
// as 17 colours at 4 bits.
struct Bmp {
  std::uint32_t headerSize = 40;
  std::int32_t width = 640;
  std::int32_t height = 480;
  std::uint16_t planes = 1;
  std::uint16_t bpp = 24;
  std::uint32_t compression = 0;
  std::uint32_t colors = 0;
  std::int64_t offset = -1;  // -1: right after headers and colour table
  // Red, green, blue and alpha, in the order Build stores them from byte 54 on.
  std::uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};

  // Lays out 14 bytes of file header, the info header, the colour table and 16 bytes of pixels,
  // with numbers little-endian. At 8 bits with colors 0 the table takes 1024 bytes, so the pixels
  // start at 1078 and the size field says 1094.
  [[nodiscard]] Bytes Build() const {
    // At least 54 bytes, because the fixed fields below reach byte 49 even when headerSize is 12;
    // the surplus is cut off again after the fields are written.
    Bytes b(14 + std::max(headerSize, 40U), 0);
    auto put16 = [&](std::size_t at, std::uint32_t v) {
      b[at] = static_cast<std::uint8_t>(v);
      b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
      put16(at, v & 0xFFFF);
      put16(at + 2, v >> 16);
    };
    b[0] = 'B';
    b[1] = 'M';
    std::uint32_t table = 0;
    if (bpp <= 8) {
      // Zero colours stands for the full palette of the bit depth, four bytes an entry. Five
      // colours at 4 bits give 20 bytes, which puts the pixels at 74.
      table = 4 * (colors == 0 ? 1U << bpp : colors);
    }
    const std::uint32_t pixels = 14 + headerSize + table;
    put32(2, pixels + 16);
    // An explicit offset changes this field alone; the bytes of the file stay where they are.
    put32(10, offset < 0 ? pixels : static_cast<std::uint32_t>(offset));
    put32(14, headerSize);
    put32(18, static_cast<std::uint32_t>(width));
    // The cast keeps the bit pattern of a negative height, which marks a top-down image: -600 is
    // stored as 0xFFFFFDA8.
    put32(22, static_cast<std::uint32_t>(height));
    put16(26, planes);
    put16(28, bpp);
    put32(30, compression);
    put32(46, colors);
    // The masks fill bytes 54 to 69, so a header longer than 40 must have at least 56 bytes to
    // hold them.
    if (headerSize > 40) {
      for (std::size_t i = 0; i < 4; i++) {
        put32(54 + 4 * i, masks[i]);
      }
    }
    // Leaves just 26 bytes for the 12-byte core header, dropping the fields written beyond it.
    b.resize(14 + headerSize);
    b.insert(b.end(), table + 16, 0x5A);
    return b;
  }
};

std::vector<ReaderCase> cases() {
  const std::string unsupported = "bmp: unsupported BMP image";
  // Each case starts from a fresh default Bmp, so a change made for one row cannot leak into
  // another.
  auto with = [](auto change) {
    Bmp b;
    change(b);
    return b.Build();
  };
  // A height of INT32_MIN has to come back as 2147483648, which a 32-bit signed integer cannot
  // hold. The offset must equal the end of the headers and palette: 58 leaves a gap after 54, and
  // 62 counts two palette entries that a 24-bit image is not credited with. The "not BM" row has
  // 18 bytes, so its message also requires the signature to be judged before the missing header
  // bytes.
  return {
      {"24-bit", Bmp{}.Build(), 640, 480, ""},
      {"top-down", with([](Bmp& b) { b.height = -600; }), 640, 600, ""},
      {"top-down at the 32-bit limit", with([](Bmp& b) { b.height = INT32_MIN; }), 640,
       2147483648LL, ""},
      {"32-bit", with([](Bmp& b) { b.bpp = 32; }), 640, 480, ""},
      {"8-bit full palette", with([](Bmp& b) { b.bpp = 8; }), 640, 480, ""},
      {"4-bit, 5 colours", with([](Bmp& b) { b.bpp = 4, b.colors = 5; }), 640, 480, ""},
      {"1-bit, 2 colours", with([](Bmp& b) { b.bpp = 1, b.colors = 2; }), 640, 480, ""},
      {"2-bit", with([](Bmp& b) { b.bpp = 2; }), 640, 480, ""},
      {"V4 header", with([](Bmp& b) { b.headerSize = 108; }), 640, 480, ""},
      {"V5 bit fields of 8-bit channels",
       with([](Bmp& b) { b.headerSize = 124, b.bpp = 32, b.compression = 3; }), 640, 480, ""},
      {"V4 bit fields of 8-bit channels",
       with([](Bmp& b) { b.headerSize = 108, b.bpp = 32, b.compression = 3; }), 640, 480, ""},
      {"zero size", with([](Bmp& b) { b.width = 0, b.height = 0; }), 0, 0, ""},
      {"core header", with([](Bmp& b) { b.headerSize = 12; }), 0, 0, unsupported},
      {"V3 header", with([](Bmp& b) { b.headerSize = 56; }), 0, 0, unsupported},
      {"negative width", with([](Bmp& b) { b.width = -1; }), 0, 0, unsupported},
      {"two planes", with([](Bmp& b) { b.planes = 2; }), 0, 0, unsupported},
      {"no planes", with([](Bmp& b) { b.planes = 0; }), 0, 0, unsupported},
      {"RLE8", with([](Bmp& b) { b.bpp = 8, b.compression = 1; }), 0, 0, unsupported},
      {"bit fields in a plain header", with([](Bmp& b) { b.bpp = 32, b.compression = 3; }), 0, 0,
       unsupported},
      {"bit fields of 5-6-5", with([](Bmp& b) {
         b.headerSize = 124, b.bpp = 32, b.compression = 3;
         b.masks[0] = 0xF800, b.masks[1] = 0x07E0, b.masks[2] = 0x001F, b.masks[3] = 0;
       }),
       0, 0, unsupported},
      {"bit fields without alpha mask",
       with([](Bmp& b) { b.headerSize = 124, b.bpp = 32, b.compression = 3, b.masks[3] = 0; }), 0,
       0, unsupported},
      {"16-bit", with([](Bmp& b) { b.bpp = 16; }), 0, 0, unsupported},
      {"0-bit", with([](Bmp& b) { b.bpp = 0; }), 0, 0, unsupported},
      {"too many colours", with([](Bmp& b) { b.bpp = 4, b.colors = 17; }), 0, 0, unsupported},
      {"offset not after the palette", with([](Bmp& b) { b.bpp = 8, b.offset = 54; }), 0, 0,
       unsupported},
      {"offset with a gap", with([](Bmp& b) { b.offset = 58; }), 0, 0, unsupported},
      {"offset counting a palette of 24-bit", with([](Bmp& b) { b.colors = 2, b.offset = 62; }), 0,
       0, unsupported},
      {"not BM", Bytes{'B', 'A', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0}, 0, 0,
       "bmp: invalid format"},
  };
}

TEST(BMP, Cases) { RunReaderCases(ReadBMP, cases()); }

TEST(BMP, EndsInsideTheHeaders) {
  // The default 24 bits mean no palette, so the headers end at 54, 122 and 138 bytes and nothing
  // more is needed for a size.
  for (std::uint32_t headerSize : {40U, 108U, 124U}) {
    Bmp bmp;
    bmp.headerSize = headerSize;
    const Bytes b = bmp.Build();
    for (std::size_t n = 0; n < 14 + headerSize; n++) {
      auto got = ReadBytes(ReadBMP, Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)));
      ASSERT_FALSE(got) << n;
      EXPECT_EQ(got.error().Message(), "unexpected EOF") << headerSize << " " << n;
    }
    // The headers are all it needs.
    auto got = ReadBytes(ReadBMP, Bytes(b.begin(), b.begin() + 14 + headerSize));
    ASSERT_TRUE(got) << headerSize;
    EXPECT_EQ(got->GetHeight(), 480);
  }
}

// The headers that ImageMagick 6 writes: a 32-bit image with alpha gets a V5
// header with bit fields of 8-bit channels (accepted); a palette image is
// RLE8-compressed by default (refused, like any compression).
TEST(BMP, WhatImageMagickWrites) {
  // Little-endian fields: the file size is 0x308A, the pixel offset 0x8A, the header size 0x7C
  // (124), then width 0x40 and height 0x30. The four masks start at byte 54.
  Bytes argb{0x42, 0x4d, 0x8a, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8a, 0x00, 0x00,
             0x00, 0x7c, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00,
             0x01, 0x00, 0x20, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00,
             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
             0x00, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff, 0x00, 0x00,
             0x00, 0x00, 0x00, 0x00, 0xff, 0x42, 0x47, 0x52, 0x73};
  argb.resize(0x8a, 0);
  argb[0x7a] = 0x04;  // rendering intent
  // 138 header bytes and 12288 pixel bytes make 12426, the 0x308A announced at byte 2.
  argb.resize(0x8a + 64 * 48 * 4, 0x80);
  auto got = ReadBytes(ReadBMP, argb);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->GetWidth(), 64);
  EXPECT_EQ(got->GetHeight(), 48);

  Bytes rle8 = argb;
  // 0x048A is 1162, that is 138 plus 256 entries of four bytes. The offset has to move with the
  // palette, or the uncompressed variant below would be refused for it.
  rle8[10] = 0x8a, rle8[11] = 0x04;  // after 256 colours
  rle8[28] = 8, rle8[30] = 1;        // 8 bits, BI_RLE8
  rle8[46] = 0, rle8[47] = 1;        // 256 colours
  EXPECT_EQ(ReadBytes(ReadBMP, rle8).error().Message(), "bmp: unsupported BMP image");
  rle8[30] = 0;  // the same written with -compress none
  EXPECT_TRUE(ReadBytes(ReadBMP, rle8));
}

}  // namespace
}  // namespace tarvex::imageheader
