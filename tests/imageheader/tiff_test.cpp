/*
 * Pins down how ReadTIFF measures a plain TIFF: which directory it trusts, which tag types and
 * defaults it accepts, the exact message for each refusal, and that a file cut short gives
 * ErrUnexpectedEOF. Small builders make tag entries, tiff() wraps them into a file with one
 * directory, and tables of such files go through RunReaderCases. Files that need a broken link,
 * count or offset are written intact with TiffWriter and then patched, since the writer lays out
 * consistent ones. The builders do not sort, so the order of the arguments is the order in the
 * file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "exif/tiff_writer.hpp"
#include "imageheader/reader_cases.hpp"
#include "imageheader/readers.hpp"
#include "imageheader/source.hpp"
#include "imageheader/tiff_directory.hpp"

namespace tarvex::imageheader {
namespace {

using testing::TiffWriter;
using Fields = std::vector<TiffWriter::Field>;

constexpr auto kByte = TiffWriter::kByte;
constexpr auto kShort = TiffWriter::kShort;
constexpr auto kLong = TiffWriter::kLong;

// Width defaults to SHORT and height to LONG, so ordinary cases cover both integer types. A width
// above 65535 needs kLong passed explicitly.
TiffWriter::Field width(std::uint32_t v, std::uint16_t type = kShort) { return {256, type, {v}}; }
TiffWriter::Field height(std::uint32_t v, std::uint16_t type = kLong) { return {257, type, {v}}; }
TiffWriter::Field bits(std::vector<std::uint32_t> v) { return {258, kShort, std::move(v)}; }
TiffWriter::Field photometric(std::uint32_t v) { return {262, kShort, {v}}; }
TiffWriter::Field compression(std::uint32_t v) { return {259, kShort, {v}}; }
TiffWriter::Field samples(std::uint32_t v) { return {277, kShort, {v}}; }
TiffWriter::Field extra(std::uint32_t v) { return {338, kShort, {v}}; }
TiffWriter::Field sampleFormat(std::vector<std::uint32_t> v) { return {339, kShort, std::move(v)}; }

// A file with one directory right after the header.
Bytes tiff(const Fields& fields, bool little = true) {
  TiffWriter w(little);
  w.First(w.Directory(fields));
  return w.Get();
}

// In ascending tag order, as the reader demands. The three BitsPerSample values take 6 bytes, more
// than the 4 an entry can hold, so this is the one value stored outside its entry.
const Fields kRGB = {width(640),     height(480),    bits({8, 8, 8}),
                     compression(1), photometric(2), samples(3)};

std::vector<ReaderCase> sizeCases() {
  // A missing size tag reads as 0 and is no error, which is why an empty directory passes with 0 x
  // 0. Unknown types are tolerated on tags the reader has no use for. In the last row both lists
  // are too long for their entries, 12 and 6 bytes, so even their first values, 11 and 44, have to
  // be fetched from elsewhere in the file.
  std::vector<ReaderCase> cases = {
      {"RGB, little-endian", tiff(kRGB, true), 640, 480, ""},
      {"RGB, big-endian", tiff(kRGB, false), 640, 480, ""},
      {"16-bit grey, big-endian, LONG width",
       tiff({width(70000, kLong), height(3, kShort), bits({16}), photometric(1)}, false), 70000, 3,
       ""},
      {"BYTE sizes", tiff({width(7, kByte), height(9, kByte), photometric(0)}), 7, 9, ""},
      {"16-bit RGBA", tiff({width(2), height(3), bits({16, 16, 16, 16}), photometric(2), extra(2)}),
       2, 3, ""},
      {"8-bit RGB with associated alpha",
       tiff({width(2), height(3), bits({8, 8, 8, 8}), photometric(2), extra(1)}), 2, 3, ""},
      {"paletted", tiff({width(5), height(6), bits({8}), photometric(3)}), 5, 6, ""},
      {"no width", tiff({height(480), bits({8}), photometric(1)}), 0, 480, ""},
      {"no size at all, bi-level by default", tiff({}), 0, 0, ""},
      {"JPEG compression is not looked at",
       tiff({width(4), height(5), bits({8, 8, 8}), compression(7), photometric(2)}), 4, 5, ""},
      {"an unused tag of an unknown type",
       tiff({width(4), height(5), {300, 99, {1}}, {700, TiffWriter::kUndefined, {1, 2, 3, 4, 5}}}),
       4, 5, ""},
      {"a width stored as a list: its first value",
       tiff({{256, kLong, {11, 22, 33}}, {257, kShort, {44, 55, 66}}}), 11, 44, ""},
  };
  {
    // The directory at the end of the file, after the image data, as
    // libtiff writes it.
    TiffWriter w(true);
    // Moves the directory from offset 8 to 10008, so it has to be found through the header.
    w.Pad(10000, 0x55);
    w.First(w.Directory(kRGB));
    cases.push_back({"directory after 10000 bytes of data", w.Get(), 640, 480, ""});
  }
  {
    TiffWriter w(false);
    // The BitsPerSample list now lies at a lower offset than the directory that refers to it, so
    // reading it means going back in the file.
    w.First(w.Directory(kRGB, 0, true, 3000));
    cases.push_back({"values before the directory", w.Get(), 640, 480, ""});
  }
  return cases;
}

TEST(ReadTIFF, FindsTheSizeInTheFirstDirectory) { RunReaderCases(ReadTIFF, sizeCases()); }

TEST(ReadTIFF, OnlyTheFirstDirectoryCounts) {
  TiffWriter w(true);
  const Fields first = {width(10), height(20)};
  const std::uint32_t dir = w.Directory(first);
  w.First(dir);
  // The second directory is appended while the arguments are evaluated, and then the link of the
  // first is overwritten with its offset. The first is not marked as reduced, so the larger 30 x
  // 40 image in the chain must not replace it.
  w.Patch32(TiffWriter::NextAt(dir, first.size()), w.Directory({width(30), height(40)}));
  auto got = ReadBytes(ReadTIFF, w.Get());
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->GetWidth(), 10);
  EXPECT_EQ(got->GetHeight(), 20);
}

TEST(ReadTIFF, RefusesWhatItCannotMeasure) {
  Bytes badHeader = tiff(kRGB);
  // Byte 2 is the low byte of the little-endian version number, which goes from 42 to 43, the
  // number BigTIFF uses.
  badHeader[2] = 43;
  // Several rows depend on which check speaks first. A wrong sample count is reported before any
  // depth, so {8, 8} is wrong for RGB in general, while {8, 16, 8} and {16, 16, 8} get the message
  // for the depth of their first sample. A type outside the accepted entry types is an "IFD entry
  // datatype" error; ASCII and RATIONAL pass that stage and fail as a "data type" once a size is
  // wanted from them. Order is checked for unused tags too, and a repeated tag counts as out of
  // order.
  const std::vector<ReaderCase> cases = {
      {"broken header", badHeader, 0, 0, "tiff: invalid format: malformed header"},
      {"mixed byte-order mark", Bytes{'I', 'M', 42, 0, 8, 0, 0, 0, 0, 0}, 0, 0,
       "tiff: invalid format: malformed header"},
      {"tags out of order", tiff({height(1), width(1)}), 0, 0,
       "tiff: invalid format: tags are not sorted in ascending order"},
      {"a tag twice", tiff({width(1), width(1)}), 0, 0,
       "tiff: invalid format: tags are not sorted in ascending order"},
      {"unused tags out of order", tiff({width(1), {600, kShort, {0}}, {500, kShort, {0}}}), 0, 0,
       "tiff: invalid format: tags are not sorted in ascending order"},
      {"BitsPerSample 0", tiff({width(1), height(1), bits({0})}), 0, 0,
       "tiff: invalid format: BitsPerSample must not be 0"},
      {"BitsPerSample without values", tiff({width(1), height(1), {258, kShort, {}}}), 0, 0,
       "tiff: invalid format: BitsPerSample must not be 0"},
      {"4-bit grey", tiff({width(1), height(1), bits({4}), photometric(1)}), 0, 0,
       "tiff: unsupported feature: BitsPerSample of 4"},
      {"32-bit RGB", tiff({width(1), height(1), bits({32, 32, 32}), photometric(2)}), 0, 0,
       "tiff: unsupported feature: BitsPerSample of 32"},
      {"CMYK", tiff({width(1), height(1), bits({8, 8, 8, 8}), photometric(5)}), 0, 0,
       "tiff: unsupported feature: color model"},
      {"YCbCr", tiff({width(1), height(1), bits({8, 8, 8}), photometric(6)}), 0, 0,
       "tiff: unsupported feature: color model"},
      {"grey with alpha", tiff({width(1), height(1), bits({8, 8}), photometric(1), extra(2)}), 0, 0,
       "tiff: unsupported feature: extra samples"},
      {"floating-point samples",
       tiff({width(1), height(1), bits({16}), photometric(1), sampleFormat({3})}), 0, 0,
       "tiff: unsupported feature: sample format"},
      {"one signed sample among unsigned ones",
       tiff({width(1), height(1), bits({8, 8, 8}), photometric(2), sampleFormat({1, 2, 1})}), 0, 0,
       "tiff: unsupported feature: sample format"},
      {"two RGB samples", tiff({width(1), height(1), bits({8, 8}), photometric(2)}), 0, 0,
       "tiff: invalid format: wrong number of samples for RGB"},
      {"RGB with an unspecified extra sample",
       tiff({width(1), height(1), bits({8, 8, 8, 8}), photometric(2), extra(0)}), 0, 0,
       "tiff: invalid format: wrong number of samples for RGB"},
      {"five RGB samples",
       tiff({width(1), height(1), bits({8, 8, 8, 8, 8}), photometric(2), extra(1)}), 0, 0,
       "tiff: invalid format: wrong number of samples for RGB"},
      {"mixed 8-bit RGB", tiff({width(1), height(1), bits({8, 16, 8}), photometric(2)}), 0, 0,
       "tiff: invalid format: wrong number of samples for 8-bit RGB"},
      {"mixed 16-bit RGB", tiff({width(1), height(1), bits({16, 16, 8}), photometric(2)}), 0, 0,
       "tiff: invalid format: wrong number of samples for 16-bit RGB"},
      {"1-bit RGB", tiff({width(1), height(1), bits({1, 1, 1}), photometric(2)}), 0, 0,
       "tiff: invalid format: wrong number of samples for 8-bit RGB"},
      {"ASCII width", tiff({{256, TiffWriter::kASCII, {'1', '2'}}, height(1)}), 0, 0,
       "tiff: unsupported feature: data type"},
      {"RATIONAL height", tiff({width(1), {257, TiffWriter::kRational, {1}}}), 0, 0,
       "tiff: unsupported feature: data type"},
      {"UNDEFINED bits", tiff({width(1), {258, TiffWriter::kUndefined, {8}}}), 0, 0,
       "tiff: unsupported feature: IFD entry datatype"},
      {"type 0", tiff({{256, 0, {1}}}), 0, 0, "tiff: unsupported feature: IFD entry datatype"},
      {"type 13", tiff({width(1), {262, 13, {2}}}), 0, 0,
       "tiff: unsupported feature: IFD entry datatype"},
      {"more samples than a SHORT can count",
       tiff({width(1), height(1), {258, kByte, std::vector<std::uint32_t>(70000, 8)}}), 0, 0,
       "tiff: invalid format: IFD data too large"},
  };
  RunReaderCases(ReadTIFF, cases);
}

TEST(ReadTIFF, FileThatEndsEarly) {
  // ASSERT_FALSE returns from this lambda and not from the test, so the cuts after a failing one
  // are still tried. It also keeps error() from being called on a result that holds a size.
  auto eof = [](const Bytes& file, const std::string& name) {
    auto got = ReadBytes(ReadTIFF, file);
    ASSERT_FALSE(got.has_value()) << name;
    EXPECT_TRUE(got.error().Is(ErrUnexpectedEOF)) << name << ": " << got.error().Message();
  };
  const Bytes whole = tiff(kRGB);
  // The header is 8 bytes long, and 9 bytes leave one of the two that count the entries.
  eof(Bytes(whole.begin(), whole.begin() + 6), "inside the header");
  eof(Bytes(whole.begin(), whole.begin() + 9), "inside the entry count");
  // Header, entry count and three of the six 12-byte entries: 46 bytes. Width, height and
  // BitsPerSample are complete at that point, yet the directory as a whole must be there.
  eof(Bytes(whole.begin(), whole.begin() + 8 + 2 + 12 * 3), "inside the entries");
  // The BitsPerSample list is the one value outside its entry, at the end.
  eof(Bytes(whole.begin(), whole.end() - 1), "inside an outside value");

  Bytes far = whole;
  // Sets the low byte of the little-endian offset in bytes 4 to 7, so the directory is sought at
  // 255 instead of 8.
  far[4] = 0xFF;  // the directory far beyond the end
  eof(far, "directory offset beyond the end");

  // A value offset beyond the end: only the bytes the file holds are read.
  TiffWriter w(true);
  const Fields fields = {width(1), height(1), bits({8, 8, 8}), photometric(2)};
  const std::uint32_t dir = w.Directory(fields);
  w.First(dir);
  // Entry 2 is BitsPerSample, whose slot holds an offset because its 6 bytes do not fit.
  w.Patch32(TiffWriter::FieldAt(dir, 2), 0xFFFFFFF0);
  eof(w.Get(), "value offset beyond the end");

  // A huge count for a width: its first value lies at an offset past the end.
  TiffWriter h(true);
  const std::uint32_t hdir = h.Directory({width(1, kLong)});
  h.First(hdir);
  // Skips the 2-byte entry count, then tag and type of 2 bytes each, to reach the value count of
  // the first entry. With that count the slot no longer holds the width but an offset. The total
  // size, 4294967295 times 4 bytes, does not fit in 32 bits, so a reader that multiplied in 32
  // bits would get a wrong length.
  h.Patch32(hdir + 2 + 4, 0xFFFFFFFF);
  h.Patch32(TiffWriter::FieldAt(hdir, 0), 0x7FFFFFFF);
  eof(h.Get(), "width with a huge count");
}

// Values that lie behind a directory at the far end of a large file are
// read at their offset, near the head or far from it.
TEST(ReadTIFF, ValuesBehindTheDirectory) {
  TiffWriter near(true);
  near.First(near.Directory(kRGB, 0, true, 60000));
  auto got = ReadBytes(ReadTIFF, near.Get());
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->GetWidth(), 640);

  // Big-endian and padded at the start, so the list lies far from the head as well as from its
  // directory.
  TiffWriter far(false);
  far.Pad(100000);
  far.First(far.Directory(kRGB, 0, true, 100000));
  auto behind = ReadBytes(ReadTIFF, far.Get());
  ASSERT_TRUE(behind.has_value()) << behind.error().Message();
  EXPECT_EQ(behind->GetWidth(), 640);
  EXPECT_EQ(behind->GetHeight(), 480);
}

}  // namespace
}  // namespace tarvex::imageheader
