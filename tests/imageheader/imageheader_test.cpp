/*
 * Tests the public Read from end to end: it must recognise the format by the first bytes, run the
 * matching reader and return the format name with the dimensions. One builder per format gives a
 * small header of 300x200, two unequal numbers so that swapped axes show up. The remaining tests
 * cover what Read does otherwise: errors of a reader or of the file come through unchanged, and
 * bytes that match no signature give ErrUnknownFormat.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imageheader/imageheader.hpp"
#include "support/memfile.hpp"

namespace tarvex::imageheader {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::string_view_literals;

// Takes a view rather than a C string, so literals with the sv suffix keep their embedded zero
// bytes; a plain literal would end at the first one.
Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

Result<Header> read(const Bytes& bytes) {
  testing::MemFile file(bytes);
  return Read(file);
}

// Small but complete headers of each format, 300 wide and 200 high.
Bytes jpeg() {
  // The frame header stores height before width, high byte first: 0x00 and 200, then 0x01 and 0x2C
  // for 300.
  return Bytes{0xFF, 0xD8,  // SOI
               0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I', 'F',  0,    1, 1,    0, 0,  1,
               0,    1,    0,    0,                                                     // APP0
               0xFF, 0xC0, 0x00, 0x11, 8,    0x00, 200, 0x01, 0x2C, 3,                  // SOF0
               1,    0x22, 0,    2,    0x11, 1,    3,   0x11, 1,                        //
               0xFF, 0xDA, 0x00, 0x0C, 3,    1,    0,   2,    0x11, 3, 0x11, 0, 63, 0,  // SOS
               0xFF, 0xD9};
}

Bytes tiff(bool bigEndian) {
  // Width, length, bits per sample 8, photometric 1 (black is zero): SHORT
  // values stored in the entries.
  auto u16 = [&](std::uint16_t v) {
    return bigEndian ? Bytes{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}
                     : Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  };
  // Built from two 16-bit halves, so both the bytes in a half and the halves themselves follow the
  // byte order: 8 becomes 0 0 0 8 or 8 0 0 0.
  auto u32 = [&](std::uint32_t v) {
    Bytes hi = u16(static_cast<std::uint16_t>(v >> 16));
    Bytes lo = u16(static_cast<std::uint16_t>(v));
    return bigEndian ? concat({hi, lo}) : concat({lo, hi});
  };
  auto entry = [&](std::uint16_t tag, std::uint16_t value) {
    // Type 3 is SHORT with a count of 1. The value fills the first two bytes of the four-byte
    // field in either byte order, so the padding comes after it and not before.
    return concat({u16(tag), u16(3), u32(1), u16(value), u16(0)});
  };
  // The directory starts at byte 8, right after the file header, and holds four entries of 12
  // bytes, in ascending tag order as TIFF requires. The zero after them says that no further
  // directory follows.
  return concat({bigEndian ? bytesOf("MM") : bytesOf("II"), u16(42), u32(8), u16(4),
                 entry(256, 300), entry(257, 200), entry(258, 8), entry(262, 1), u32(0),
                 Bytes(300 * 200, 0x80)});
}

Bytes png() {
  // The last four bytes are the checksum over the chunk type and its 13 data bytes, so changing a
  // field here means computing it again.
  return Bytes{0x89, 'P',  'N',  'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I',  'H',  'D',  'R', 0,
               0,    0x01, 0x2C, 0,   0,    0,    200,  8,    2, 0, 0, 0,  0xDD, 0xBD, 0x4B, 0x02};
}

Bytes gif() { return Bytes{'G', 'I', 'F', '8', '9', 'a', 0x2C, 0x01, 200, 0, 0, 0, 0}; }

Bytes bmp() {
  // The width 300 is split into 0x2C and 0x01, low byte first; the pixel offset 54 is the sum of
  // the 14 and 40 header bytes.
  Bytes b(54 + 4, 0);
  b[0] = 'B', b[1] = 'M', b[10] = 54, b[14] = 40, b[18] = 0x2C, b[19] = 0x01, b[22] = 200;
  b[26] = 1, b[28] = 24;
  return b;
}

Bytes webp() {
  // VP8X stores the canvas size minus one in three bytes each: 0x012B is 299 and 199 stands for
  // 200. The RIFF size of 22 counts "WEBP", the chunk header and its 10 bytes.
  return Bytes{'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E',  'B',  'P', 'V', 'P', '8',
               'X', 10,  0,   0,   0,  0, 0, 0, 0,   0x2B, 0x01, 0,   199, 0,   0};
}

Bytes psd(std::uint8_t version) {
  // Version 1 and version 2 share this layout, with the height in bytes 14 to 17 and the width in
  // 18 to 21, high byte first. The version alone decides between "psd" and "psb".
  return Bytes{'8', 'B', 'P', 'S',  0,    version, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0,
               200, 0,   0,   0x01, 0x2C, 0,       8, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0};
}

TEST(FormatTable, PicksTheReaderBySignature) {
  struct Case {
    std::string format;
    Bytes bytes;
  };
  const std::vector<Case> cases{
      {"jpeg", jpeg()}, {"png", png()},        {"gif", gif()},
      {"bmp", bmp()},   {"tiff", tiff(false)}, {"tiff", tiff(true)},
      {"webp", webp()}, {"psd", psd(1)},       {"psb", psd(2)},
  };
  for (const Case& c : cases) {
    auto got = read(c.bytes);
    ASSERT_TRUE(got) << c.format << ": " << got.error().Message();
    EXPECT_EQ(got->format, c.format);
    EXPECT_EQ(got->dimensions.GetWidth(), 300) << c.format;
    EXPECT_EQ(got->dimensions.GetHeight(), 200) << c.format;
  }
}

TEST(FormatTable, PassesTheReadersErrorsThrough) {
  Bytes badPNG = png();
  badPNG[32] ^= 1;  // IHDR checksum
  EXPECT_EQ(read(badPNG).error().Message(), "png: invalid format: invalid checksum");
  // Six bytes are enough to match the GIF signature, whose fifth byte may be anything, but not to
  // fill the 13-byte header. The message therefore has to come from the GIF reader, not from the
  // signature lookup.
  EXPECT_EQ(read(concat({bytesOf("GIF8"), Bytes{0x00}, bytesOf("a")})).error().Message(),
            "gif: reading header: unexpected EOF");
  Bytes psd3 = psd(2);
  psd3[17] = 0;  // height 0
  EXPECT_EQ(read(psd3).error().Message(), "psd: unexpected the height of the image");
}

TEST(FormatTable, UnknownFormat) {
  // Near misses of the signatures. The BM text fails because bytes 6 to 9 of a BMP must be zero, a
  // condition that keeps ordinary text starting with "BM" from being taken for an image. The WEBP
  // rows show that "RIFF", "WEBP" and "VP8" are all required.
  const std::vector<std::pair<std::string, Bytes>> cases{
      {"empty file", Bytes{}},
      {"three bytes GIF", bytesOf("GIF")},
      {"GIF without its a", bytesOf("GIF89b and more text")},
      {"BM text", bytesOf("BM is how this text begins, nothing more")},
      {"WEBP at 8 without RIFF", bytesOf("RIFX\x16\0\0\0WEBPVP8X and so on"sv)},
      {"WEBP at 8, not RIFF at all", bytesOf("abcdefghWEBPVP8 ")},
      {"RIFF without VP8", bytesOf("RIFF\x16\0\0\0WEBPALPH and so on"sv)},
      {"RIFF WAVE", bytesOf("RIFF\x16\0\0\0WAVEfmt and so on"sv)},
      {"PSD version 3", Bytes{'8', 'B', 'P', 'S', 0, 3, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0}},
      {"PNG signature damaged", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, 0x0B, 0, 0}},
      {"TIFF with a wrong magic", Bytes{'I', 'I', 43, 0, 8, 0, 0, 0}},
      {"zero bytes", Bytes(261, 0)},
  };
  for (const auto& [name, bytes] : cases) {
    auto got = read(bytes);
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error(), ErrUnknownFormat) << name;
    EXPECT_EQ(got.error().Message(), "image: unknown format") << name;
  }
}

TEST(FormatTable, APatternLongerThanTheFileDoesNotMatch) {
  // Each signature cut by one byte; the byte that is missing is not taken as
  // zero (the BMP signature ends in zeros).
  const std::vector<Bytes> signatures{
      {0xFF, 0xD8},
      {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
      bytesOf("GIF89a"),
      {'B', 'M', 1, 2, 3, 4, 0, 0, 0, 0},
      {'I', 'I', 42, 0},
      {'M', 'M', 0, 42},
      bytesOf("RIFF\x16\0\0\0WEBPVP8"sv),
      {'8', 'B', 'P', 'S', 0, 1},
      {'8', 'B', 'P', 'S', 0, 2},
  };
  for (const Bytes& sig : signatures) {
    // Drops the last signature byte, leaving a file that agrees with the pattern as far as it
    // goes.
    auto cut = read(Bytes(sig.begin(), sig.end() - 1));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), ErrUnknownFormat) << sig.size();
    // The whole signature does reach a reader, which finds the file too short.
    auto whole = read(sig);
    ASSERT_FALSE(whole);
    EXPECT_NE(whole.error(), ErrUnknownFormat) << sig.size();
  }
}

// A file whose every read fails.
class BrokenFile : public filesystem::File {
 public:
  // Fails whatever the offset and buffer, so the very first read of Read already meets the error.
  Result<std::size_t> ReadAt(std::int64_t, std::span<std::uint8_t>) override {
    return Fail("read /broken: input/output error");
  }
};

TEST(FormatTable, PassesAReadErrorThrough) {
  BrokenFile file;
  auto got = Read(file);
  ASSERT_FALSE(got);
  // The text must arrive without a prefix and must not turn into ErrUnknownFormat, which would
  // hide a failing disk behind a wrong verdict on the file.
  EXPECT_EQ(got.error().Message(), "read /broken: input/output error");
}

}  // namespace
}  // namespace tarvex::imageheader
