/*
 * Assembles PNG files from chunks with correct checksums, spoils selected parts and checks the
 * size or the message from ReadPNG. A truecolour or greyscale file is settled once its IHDR chunk
 * has been verified, while an indexed one is read on until a valid palette has been found, which
 * is why most of the ordering and damage cases are indexed. The later tests cut files at each
 * length and check how a large file and a large chunk are handled, the former through the public
 * Read.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imageheader/imageheader.hpp"
#include "imageheader/reader_cases.hpp"
#include "imageheader/readers.hpp"
#include "support/memfile.hpp"

namespace tarvex::imageheader {
namespace {

// The checksum PNG prescribes, computed bit by bit from the low end. All bits are set at the start
// and inverted at the end; an empty IEND chunk gives 0xAE426082.
std::uint32_t crc32(const Bytes& bytes) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; k++) {
      crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320U : crc >> 1;
    }
  }
  return ~crc;
}

void put32(Bytes& out, std::uint32_t v) {
  // High byte first, as PNG stores its numbers. shift must be signed, since the loop ends when it
  // reaches -8.
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
}

// A chunk with its length and checksum; a non-zero crcFlip spoils the
// checksum.
Bytes chunk(std::string_view type, const Bytes& data, std::uint32_t crcFlip = 0) {
  Bytes out;
  put32(out, static_cast<std::uint32_t>(data.size()));
  // The checksum covers the type and the data but not the length, so cases can alter the length
  // field afterwards without spoiling the checksum.
  Bytes typed(type.begin(), type.end());
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  // A crcFlip of 1 changes just the lowest bit, and 0x80000000 just the highest, so a comparison
  // of part of the checksum would be noticed.
  put32(out, crc32(typed) ^ crcFlip);
  return out;
}

Bytes ihdrData(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colorType,
               std::uint8_t compression = 0, std::uint8_t filter = 0, std::uint8_t interlace = 0) {
  Bytes d;
  put32(d, w);
  put32(d, h);
  d.insert(d.end(), {depth, colorType, compression, filter, interlace});
  return d;
}

Bytes png(std::initializer_list<Bytes> chunks) {
  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const Bytes& c : chunks) {
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

// Always 25 bytes: length, type, 13 data bytes and checksum. The signature before it brings the
// end of IHDR to byte 33.
Bytes ihdr(std::uint32_t w, std::uint32_t h, std::uint8_t depth = 8, std::uint8_t colorType = 2) {
  return chunk("IHDR", ihdrData(w, h, depth, colorType));
}

const Bytes kText = chunk("tEXt", Bytes{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
// Four entries of three bytes, which fits bit depths from 2 up; at depth 1 a palette may have just
// two.
const Bytes kPalette = chunk("PLTE", Bytes(3 * 4, 0x7F));
const Bytes kData = chunk("IDAT", Bytes(20, 0));
const Bytes kEnd = chunk("IEND", Bytes{});

std::vector<ReaderCase> cases() {
  const std::string invalid = "png: invalid format: ";
  const std::string unsupported = "png: unsupported feature: ";
  Bytes longIHDR = chunk("IHDR", ihdrData(4, 4, 8, 2));
  // Byte 3 is the low byte of the length, so 13 becomes 14 while the data stays the same.
  longIHDR[3] = 14;
  Bytes hugeChunk = chunk("zTXt", Bytes(4, 0));
  hugeChunk[0] = 0x7F;
  hugeChunk[1] = 0xFF;  // 0x7FFF0004 bytes announced, 4 present
  Bytes tooLong = chunk("zTXt", Bytes(4, 0));
  // Announces 0x80000004 bytes, above the 2^31-1 that PNG allows. It must be refused for the
  // number itself, whereas hugeChunk has a permitted length and fails when the file runs out.
  tooLong[0] = 0x80;
  // For the largest size, (2^31-1) * 2^29 pixels of 8 bytes make 2^63 - 2^32, which still fits;
  // one more row goes past 2^63-1. The bound holds although these images need just three bytes a
  // pixel. At depth 1 a palette of 9 bytes has one entry too many, and 7 bytes is no whole number
  // of entries. The bad signature is 8 bytes long in total, so it must be rejected before IHDR is
  // asked for.
  return {
      {"truecolour", png({ihdr(640, 480), kData, kEnd}), 640, 480, ""},
      {"greyscale 16-bit", png({ihdr(1, 70000, 16, 0), kData, kEnd}), 1, 70000, ""},
      {"truecolour with alpha", png({ihdr(3, 2, 16, 6)}), 3, 2, ""},
      {"indexed up to its palette", png({ihdr(7, 9, 4, 3), kText, kPalette, kData, kEnd}), 7, 9,
       ""},
      {"pixel count beyond 32 bits", png({ihdr(0x40000000, 16)}), 0x40000000, 16, ""},
      // 8 bytes a pixel must stay countable in a signed 64-bit integer.
      {"largest size", png({ihdr(0x7FFFFFFF, 0x20000000)}), 0x7FFFFFFF, 0x20000000, ""},
      {"first chunk not IHDR", png({kText, ihdr(1, 1)}), 0, 0, invalid + "chunk out of order"},
      {"zero width", png({ihdr(0, 5)}), 0, 0, invalid + "non-positive dimension"},
      {"zero height", png({ihdr(5, 0)}), 0, 0, invalid + "non-positive dimension"},
      {"negative width", png({ihdr(0x80000000, 5)}), 0, 0, invalid + "non-positive dimension"},
      {"negative height", png({ihdr(5, 0xFFFFFFFF)}), 0, 0, invalid + "non-positive dimension"},
      {"dimension overflow", png({ihdr(0x7FFFFFFF, 0x7FFFFFFF)}), 0, 0,
       unsupported + "dimension overflow"},
      {"dimension overflow just past the bound", png({ihdr(0x7FFFFFFF, 0x20000001)}), 0, 0,
       unsupported + "dimension overflow"},
      {"16-bit indexed", png({ihdr(4, 4, 16, 3)}), 0, 0,
       unsupported + "bit depth 16, color type 3"},
      {"4-bit truecolour", png({ihdr(4, 4, 4, 2)}), 0, 0,
       unsupported + "bit depth 4, color type 2"},
      {"colour type 5", png({ihdr(4, 4, 8, 5)}), 0, 0, unsupported + "bit depth 8, color type 5"},
      {"3-bit greyscale", png({ihdr(4, 4, 3, 0)}), 0, 0, unsupported + "bit depth 3, color type 0"},
      {"IHDR checksum", png({chunk("IHDR", ihdrData(4, 4, 8, 2), 1)}), 0, 0,
       invalid + "invalid checksum"},
      {"IHDR length", png({longIHDR}), 0, 0, invalid + "bad IHDR length"},
      {"compression method", png({chunk("IHDR", ihdrData(4, 4, 8, 2, 1))}), 0, 0,
       unsupported + "compression method"},
      {"filter method", png({chunk("IHDR", ihdrData(4, 4, 8, 2, 0, 1))}), 0, 0,
       unsupported + "filter method"},
      {"interlace method", png({chunk("IHDR", ihdrData(4, 4, 8, 2, 0, 0, 2))}), 0, 0,
       invalid + "invalid interlace method"},
      {"not a PNG signature", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, 0}, 0, 0,
       invalid + "not a PNG file"},
      {"indexed: image data before the palette", png({ihdr(4, 4, 8, 3), kText, kData, kPalette}), 0,
       0, invalid + "chunk out of order"},
      {"indexed: no palette at all", png({ihdr(4, 4, 8, 3), kEnd}), 0, 0,
       invalid + "chunk out of order"},
      {"indexed: transparency before the palette",
       png({ihdr(4, 4, 8, 3), chunk("tRNS", Bytes{0}), kPalette}), 0, 0,
       invalid + "chunk out of order"},
      {"indexed: damaged chunk before the palette",
       png({ihdr(4, 4, 8, 3), chunk("tEXt", Bytes{'a', 0, 'b'}, 0x100), kPalette}), 0, 0,
       invalid + "invalid checksum"},
      {"indexed: damaged palette", png({ihdr(4, 4, 8, 3), chunk("PLTE", Bytes(6, 1), 0x80000000)}),
       0, 0, invalid + "invalid checksum"},
      {"indexed: palette larger than the depth allows",
       png({ihdr(4, 4, 1, 3), chunk("PLTE", Bytes(3 * 3, 1))}), 0, 0, invalid + "bad PLTE length"},
      {"indexed: palette not a multiple of three",
       png({ihdr(4, 4, 8, 3), chunk("PLTE", Bytes(7, 1))}), 0, 0, invalid + "bad PLTE length"},
      {"indexed: empty palette", png({ihdr(4, 4, 8, 3), chunk("PLTE", Bytes{})}), 0, 0,
       invalid + "bad PLTE length"},
      {"indexed: chunk length above 2^31-1", png({ihdr(4, 4, 8, 3), tooLong}), 0, 0,
       invalid + "bad chunk length"},
      {"indexed: chunk longer than the file", png({ihdr(4, 4, 8, 3), hugeChunk}), 0, 0,
       "unexpected EOF"},
  };
}

TEST(PNG, Cases) { RunReaderCases(ReadPNG, cases()); }

TEST(PNG, EveryPrefixGivesASizeOrAnError) {
  for (const ReaderCase& c : cases()) {
    // The full length is left out, because RunReaderCases already covers the whole file.
    for (std::size_t n = 0; n < c.bytes.size(); n++) {
      auto got = ReadBytes(
          ReadPNG, Bytes(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(n)));
      // Before the end of IHDR nothing is known yet.
      if (n < 33) {
        ASSERT_FALSE(got) << c.name << " " << n;
        // A row that expects an error may report it before the cut is reached, so its message is
        // left open; for a valid row the cut is the sole cause.
        if (c.error.empty()) {
          EXPECT_EQ(got.error().Message(), "unexpected EOF") << c.name << " " << n;
        }
      }
    }
  }
  // A valid indexed image cut anywhere before the end of its palette ends
  // early; after it, the size is known.
  const Bytes indexed = png({ihdr(7, 9, 4, 3), kText, kPalette, kData});
  // 33 bytes of signature and IHDR, 22 of text and 24 of palette put the boundary at 79; the image
  // data after it runs to 111 and is not needed.
  const std::size_t paletteEnd = 8 + 25 + kText.size() + kPalette.size();
  for (std::size_t n = 0; n <= indexed.size(); n++) {
    auto got = ReadBytes(ReadPNG,
                         Bytes(indexed.begin(), indexed.begin() + static_cast<std::ptrdiff_t>(n)));
    if (n < paletteEnd) {
      ASSERT_FALSE(got) << n;
      EXPECT_EQ(got.error().Message(), "unexpected EOF") << n;
    } else {
      ASSERT_TRUE(got) << n;
      EXPECT_EQ(got->GetWidth(), 7);
    }
  }
}

TEST(PNG, ReadsOnlyTheHeaderOfALargeFile) {
  // More than a megabyte of image data, so reading beyond the start would show in the counters
  // below.
  Bytes bytes = png({ihdr(4000, 3000), chunk("IDAT", Bytes(1 << 20, 0x55)), kEnd});
  testing::MemFile file(bytes);
  auto header = Read(file);
  ASSERT_TRUE(header) << header.error().Message();
  EXPECT_EQ(header->format, "png");
  EXPECT_EQ(header->dimensions.GetWidth(), 4000);
  EXPECT_EQ(header->dimensions.GetHeight(), 3000);
  // One read that leaves the file at 4096 has to serve both the recognition of the format and the
  // PNG reader. Reading the start again for the second step would raise the count to 2.
  EXPECT_EQ(file.Reads(), 1);
  EXPECT_EQ(file.Position(), 4096U);
}

TEST(PNG, ReadsALargeChunkBeforeThePaletteInPieces) {
  // A big private chunk ahead of the palette is checked without being held
  // in memory whole, and its checksum still counts.
  Bytes big(300000, 0);
  for (std::size_t i = 0; i < big.size(); i++) {
    // A varying pattern makes the checksum depend on the order of the bytes, so a piece that is
    // skipped or taken twice is noticed.
    big[i] = static_cast<std::uint8_t>(i * 7);
  }
  // The image is indexed on purpose: for another colour type the size would be known after IHDR
  // and the large chunk would not be looked at.
  auto good = ReadBytes(ReadPNG, png({ihdr(5, 6, 8, 3), chunk("prIv", big), kPalette}));
  ASSERT_TRUE(good) << good.error().Message();
  EXPECT_EQ(good->GetHeight(), 6);
  // Differs from the good file in a single checksum bit, which proves that the chunk is verified
  // and not merely skipped on the way to the palette.
  auto bad = ReadBytes(ReadPNG, png({ihdr(5, 6, 8, 3), chunk("prIv", big, 2), kPalette}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "png: invalid format: invalid checksum");
}

}  // namespace
}  // namespace tarvex::imageheader
