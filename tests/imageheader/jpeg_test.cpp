/*
 * Puts JPEG files together from segments and checks the size or the error that ReadJPEG returns.
 * segment() and sof() compute the length fields, the constants supply ready-made valid pieces, and
 * operator+ joins them in file order. The central distinction is the JFIF segment: with it the
 * reader stops at the frame header, and without it the reader goes on to the scan or the end
 * marker and checks what it passes. The tests group accepted files, tolerated stray bytes, that
 * distinction, refusals and early ends.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imageheader/reader_cases.hpp"
#include "imageheader/readers.hpp"
#include "imageheader/source.hpp"

namespace tarvex::imageheader {
namespace {

// The left operand is taken by value and extended, so a chain of pieces leaves the shared
// constants untouched.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// These constants are built from one another when the program starts, in the order they are
// written; kSOS appends kEOI, so kEOI must stay above it.
const Bytes kSOI = {0xFF, 0xD8};
const Bytes kEOI = {0xFF, 0xD9};

// A segment: FF, the marker, a length that counts itself, the payload.
Bytes segment(std::uint8_t marker, const Bytes& payload) {
  // The 14 payload bytes of kJFIF give 16, stored as 0x00 0x10. The two length bytes allow a
  // payload of at most 65533 bytes.
  const std::size_t n = payload.size() + 2;
  Bytes out = {0xFF, marker, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  return out + payload;
}

// A frame header with the given precision, size and component count.
Bytes sof(std::uint8_t marker, std::uint16_t width, std::uint16_t height, int components = 3,
          std::uint8_t precision = 8) {
  // Six fixed bytes and three per component: with three components the payload is 15 bytes and the
  // length field 17.
  Bytes p = {precision,
             static_cast<std::uint8_t>(height >> 8),
             static_cast<std::uint8_t>(height),
             static_cast<std::uint8_t>(width >> 8),
             static_cast<std::uint8_t>(width),
             static_cast<std::uint8_t>(components)};
  for (int i = 0; i < components; i++) {
    // Components are numbered from 1 without repeats, so the case of a repeated identifier has to
    // spell out its frame header by hand.
    p.insert(p.end(), {static_cast<std::uint8_t>(i + 1), 0x11, 0x00});
  }
  return segment(marker, p);
}

const Bytes kJFIF = segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
const Bytes kExifAPP1 = segment(0xE1, {'E', 'x', 'i', 'f', 0, 0});
// The leading zero selects table 0 with 8-bit entries; the 64 entries follow.
const Bytes kDQT = segment(0xDB, Bytes{0x00} + Bytes(64, 1));
// One code of length 1 for the value 0.
const Bytes kDHT = segment(0xC4, {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
// A scan header for one component, two bytes of scan data and the end marker, 14 bytes in all.
const Bytes kSOS = segment(0xDA, {1, 1, 0x00, 0, 63, 0}) + Bytes{0x12, 0x34} + kEOI;

TEST(ReadJPEG, FindsTheSizeInTheFrameHeader) {
  // The markers 0x01 and 0xD3 stand alone without a length, so a reader that expected one after
  // them would lose its place. 65535 is the largest height the 16-bit field can hold. In the last
  // row the end marker directly follows the frame header: without JFIF that settles the size as
  // well as a scan would.
  const std::vector<ReaderCase> cases = {
      {"baseline JFIF", kSOI + kJFIF + kDQT + sof(0xC0, 640, 480) + kDHT + kSOS, 640, 480, ""},
      {"extended sequential, Exif", kSOI + kExifAPP1 + kDQT + sof(0xC1, 4000, 3000) + kDHT + kSOS,
       4000, 3000, ""},
      {"progressive grey", kSOI + kJFIF + sof(0xC2, 1, 65535, 1) + kSOS, 1, 65535, ""},
      {"progressive CMYK without JFIF",
       kSOI + segment(0xEE, {'A', 'd', 'o', 'b', 'e'}) + sof(0xC2, 300, 200, 4) + kDHT + kSOS, 300,
       200, ""},
      {"fill bytes and standalone markers",
       kSOI + Bytes{0xFF, 0xFF, 0xFF} + kJFIF + Bytes{0xFF, 0x01, 0xFF, 0xD3} + sof(0xC0, 7, 5) +
           kSOS,
       7, 5, ""},
      {"segments longer than the read-ahead buffer",
       kSOI + segment(0xE2, Bytes(60000, 0xAB)) + segment(0xFE, Bytes(9000, 0xFF)) +
           sof(0xC0, 1024, 768) + kSOS,
       1024, 768, ""},
      {"only the first frame header counts (JFIF)",
       kSOI + kJFIF + sof(0xC0, 10, 20) + sof(0xC0, 30, 40) + kSOS, 10, 20, ""},
      {"an APP0 that is not JFIF",
       kSOI + segment(0xE0, {'J', 'F', 'X', 'X', 0}) + sof(0xC0, 8, 9) + kDQT + kSOS, 8, 9, ""},
      {"the end right after the frame header without JFIF", kSOI + sof(0xC0, 3, 4) + kEOI, 3, 4,
       ""},
  };
  RunReaderCases(ReadJPEG, cases);
}

// Files as some cameras and editors write them, which libjpeg, ImageMagick
// and exiftool measure: stray bytes between segments, and tables the size
// does not need.
TEST(ReadJPEG, PassesOverWhatLiesBetweenSegments) {
  // Table 1 with all 16 code counts at zero and therefore no values, 17 payload bytes in all.
  const Bytes emptyDHT = segment(0xC4, Bytes{0x01} + Bytes(16, 0));
  // Passing over strays means searching on to the next 0xFF that is followed by a real marker. In
  // the row with 0x00 0xFF, that 0xFF turns into a fill byte in front of the frame header; in the
  // stuffed-zero row, 0xFF 0x00 is no marker and is passed over.
  const std::vector<ReaderCase> cases = {
      {"four bytes after APP0",
       kSOI + kJFIF + Bytes{0x00, 0x00, 0x00, 0x00} + kDQT + sof(0xC0, 64, 48) + kSOS, 64, 48, ""},
      {"two zero bytes after a comment",
       kSOI + segment(0xFE, {'h', 'i'}) + Bytes{0x00, 0x00} + sof(0xC0, 65, 49) + kDHT + kSOS, 65,
       49, ""},
      {"CR LF before the frame header",
       kSOI + kExifAPP1 + kDQT + Bytes{'\r', '\n'} + sof(0xC2, 66, 50) + kSOS, 66, 50, ""},
      {"a stray byte before the fill bytes", kSOI + kJFIF + Bytes{0x00, 0xFF} + sof(0xC0, 1, 1), 1,
       1, ""},
      {"a stuffed zero outside a scan", kSOI + Bytes{0xFF, 0x00} + sof(0xC0, 1, 1) + kSOS, 1, 1,
       ""},
      {"an empty Huffman table before the frame header",
       kSOI + kDQT + kDHT + emptyDHT + sof(0xC0, 67, 51) + kSOS, 67, 51, ""},
  };
  RunReaderCases(ReadJPEG, cases);
}

// A JFIF file is settled by its frame header; any other goes on to the scan,
// so what follows the frame header matters there only.
TEST(ReadJPEG, ReadsOnToTheScanOnlyWithoutJFIF) {
  // Both files below share these bytes and differ just in the segment before them, so the
  // different outcomes can come from that segment alone.
  const Bytes cut = sof(0xC0, 640, 480) + kDHT;  // the file ends before any scan
  auto jfif = ReadBytes(ReadJPEG, kSOI + kJFIF + cut);
  ASSERT_TRUE(jfif.has_value()) << jfif.error().Message();
  EXPECT_EQ(jfif->GetWidth(), 640);

  auto other = ReadBytes(ReadJPEG, kSOI + kExifAPP1 + cut);
  ASSERT_FALSE(other.has_value());
  EXPECT_TRUE(other.error().Is(ErrUnexpectedEOF));

  // The low half of 0x07 names table 7, while JPEG has tables 0 to 3. The same segment goes
  // unnoticed after JFIF, because reading has already stopped at the frame header.
  const Bytes badTable = segment(0xDB, {0x07, 1, 2, 3});
  EXPECT_TRUE(ReadBytes(ReadJPEG, kSOI + kJFIF + sof(0xC0, 1, 1) + badTable + kSOS).has_value());
  auto checked = ReadBytes(ReadJPEG, kSOI + sof(0xC0, 1, 1) + badTable + kSOS);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().Message(), "invalid JPEG format: bad Tq value");
}

TEST(ReadJPEG, RefusesWhatItCannotMeasure) {
  Bytes sofOneOfThree = sof(0xC0, 10, 10, 3);
  // Byte 9 is the component count: four bytes of marker and length, one of precision and two each
  // for height and width come before it. One component calls for a length of 11, but the field
  // still says 17.
  sofOneOfThree[9] = 1;  // one component announced in a segment sized for three
  // Precision, component count and segment length are checked even in a JFIF file, since they
  // belong to the frame header itself. Two frame headers are refused here without JFIF, although a
  // JFIF file with two gives the size in the first. The length below 2 is written as raw bytes,
  // because segment() cannot produce less than 2.
  const std::vector<ReaderCase> cases = {
      {"no SOI", Bytes{0xFF, 0xD9} + kJFIF, 0, 0, "invalid JPEG format: missing SOI marker"},
      {"12-bit samples", kSOI + kJFIF + sof(0xC1, 10, 10, 3, 12) + kSOS, 0, 0,
       "unsupported JPEG feature: precision"},
      {"16-bit progressive", kSOI + sof(0xC2, 10, 10, 1, 16) + kSOS, 0, 0,
       "unsupported JPEG feature: precision"},
      {"two components", kSOI + kJFIF + sof(0xC0, 10, 10, 2) + kSOS, 0, 0,
       "unsupported JPEG feature: number of components"},
      {"five components", kSOI + sof(0xC0, 10, 10, 5) + kSOS, 0, 0,
       "unsupported JPEG feature: number of components"},
      {"components against the length", kSOI + kJFIF + sofOneOfThree + kSOS, 0, 0,
       "invalid JPEG format: SOF has wrong length"},
      {"a frame header too short", kSOI + segment(0xC0, {8, 0, 1, 0}) + kSOS, 0, 0,
       "invalid JPEG format: SOF has wrong length"},
      {"lossless", kSOI + kJFIF + sof(0xC3, 10, 10) + kSOS, 0, 0,
       "unsupported JPEG feature: unknown marker"},
      {"hierarchical", kSOI + sof(0xC5, 10, 10) + kSOS, 0, 0,
       "unsupported JPEG feature: unknown marker"},
      {"arithmetic-coded", kSOI + sof(0xC9, 10, 10) + kSOS, 0, 0,
       "unsupported JPEG feature: unknown marker"},
      {"arithmetic progressive", kSOI + sof(0xCA, 10, 10) + kSOS, 0, 0,
       "unsupported JPEG feature: unknown marker"},
      {"lossless arithmetic", kSOI + sof(0xCF, 10, 10) + kSOS, 0, 0,
       "unsupported JPEG feature: unknown marker"},
      {"JPEG-LS", kSOI + sof(0xF7, 10, 10) + kSOS, 0, 0,
       "unsupported JPEG feature: unknown marker"},
      {"a scan before any frame header", kSOI + kJFIF + kDQT + kSOS, 0, 0,
       "invalid JPEG format: missing SOF marker"},
      {"the end before any frame header", kSOI + kJFIF + kEOI, 0, 0,
       "invalid JPEG format: missing SOF marker"},
      {"a length below 2", kSOI + Bytes{0xFF, 0xE1, 0x00, 0x01} + sof(0xC0, 1, 1) + kSOS, 0, 0,
       "invalid JPEG format: short segment length"},
      {"a reserved marker", kSOI + segment(0x20, {}) + sof(0xC0, 1, 1), 0, 0,
       "invalid JPEG format: unknown marker"},
      {"two frame headers without JFIF", kSOI + sof(0xC0, 1, 1) + sof(0xC2, 1, 1) + kSOS, 0, 0,
       "invalid JPEG format: multiple SOF markers"},
      {"a Huffman table cut short", kSOI + sof(0xC0, 1, 1) + segment(0xC4, {0x00, 5}) + kSOS, 0, 0,
       "invalid JPEG format: DHT has wrong length"},
      {"a bad restart interval", kSOI + sof(0xC0, 1, 1) + segment(0xDD, {0, 0, 0}) + kSOS, 0, 0,
       "invalid JPEG format: DRI has wrong length"},
      {"a repeated component",
       kSOI + segment(0xC0, {8, 0, 1, 0, 1, 3, 1, 0x11, 0, 1, 0x11, 0, 2, 0x11, 0}), 0, 0,
       "invalid JPEG format: repeated component identifier"},
  };
  RunReaderCases(ReadJPEG, cases);
}

TEST(ReadJPEG, FileThatEndsEarly) {
  // Exif instead of JFIF keeps the reader going past the frame header; with JFIF the last cut
  // would already yield a size. The parts end at bytes 2, 12, 5016, 5035 and 5049.
  const Bytes whole = kSOI + kExifAPP1 + segment(0xE2, Bytes(5000, 0)) + sof(0xC0, 640, 480) + kSOS;
  // Cut inside the first marker, a length field, a long skipped segment, the
  // frame header, and the segments before the scan.
  for (std::size_t cut :
       {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{5}, std::size_t{12},
        std::size_t{2000}, whole.size() - kSOS.size() - 3, whole.size() - kSOS.size() + 2}) {
    // The last two cuts are 5032, three bytes short of the end of the frame header, and 5037,
    // right after the scan marker and before its length.
    auto got =
        ReadBytes(ReadJPEG, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    ASSERT_FALSE(got.has_value()) << cut;
    EXPECT_TRUE(got.error().Is(ErrUnexpectedEOF)) << cut << ": " << got.error().Message();
    EXPECT_EQ(got.error().Message(), "unexpected EOF");
  }
  // Guards against a test that passes for the wrong reason: the uncut file is valid, so the
  // failures above come from the cuts.
  EXPECT_TRUE(ReadBytes(ReadJPEG, whole).has_value());
}

}  // namespace
}  // namespace tarvex::imageheader
