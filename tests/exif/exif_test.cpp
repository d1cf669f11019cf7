/*
 * Builds EXIF data in memory, decodes it, and checks both the tags that come back and the inputs
 * that must be refused. structure() writes the TIFF directories and links them, exifSegment() and
 * jpeg() wrap the bytes as a file would hold them, and decode() runs the decoder over the result.
 * The offsets of the directories are handed to an optional damage function, so a failing case can
 * start from a good structure and break one spot. Most checks compare raw bytes, which stay in the
 * byte order of the structure.
 */
#include "exif/exif.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "exif/tiff_writer.hpp"
#include "support/memfile.hpp"

namespace tarvex::exif {
namespace {

using testing::TiffWriter;
using Bytes = std::vector<std::uint8_t>;
using Fields = std::vector<TiffWriter::Field>;

constexpr auto kShort = TiffWriter::kShort;
constexpr auto kLong = TiffWriter::kLong;

// The left operand is taken by value and serves as the working copy, so neither argument of the
// caller changes.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The length counts its own two bytes and is big-endian whatever the TIFF byte order: a payload of
// 10 bytes gives 12, stored as 00 0C. A payload over 65533 bytes would not fit, and the casts
// would drop the high bits.
Bytes app1(const Bytes& payload) {
  const std::size_t n = payload.size() + 2;
  return Bytes{0xFF, 0xE1, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)} +
         payload;
}

Bytes exifSegment(const Bytes& tiff) { return app1(Bytes{'E', 'x', 'i', 'f', 0, 0} + tiff); }

// A JPEG around the given segments; only the segments matter here.
Bytes jpeg(const Bytes& segments) {
  // This segment takes 18 bytes, a figure the cut-off file in the Fails test counts on. Neither it
  // nor the frame below contains an FF E1 pair, so the search for EXIF passes over both.
  const Bytes jfif = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  const Bytes frame = {0xFF, 0xC0, 0, 11, 8, 0, 2, 0, 3, 1, 1, 0x11, 0, 0xFF, 0xD9};
  return Bytes{0xFF, 0xD8} + jfif + segments + frame;
}

// The file is gone once this returns, so the tests also depend on the tags not referring back to
// it.
Result<Tags> decode(const Bytes& bytes) {
  testing::MemFile file(bytes);
  return Decode(file);
}

// An EXIF structure with IFD0 (the given fields, then pointers to the Exif
// and GPS directories), IFD1, the Exif directory with an interoperability
// pointer, the GPS and the interoperability directories.
struct Layout {
  Fields ifd0;
  // When false, only IFD0 and IFD1 are written, with no pointer fields added.
  bool withSubDirectories = true;
};

// Where each directory was written, for patching afterwards. A directory that was left out keeps
// 0. ifd0Count includes the two pointer fields, so with kCamera it is 4, the Exif pointer is field
// 2 and the GPS pointer is field 3.
struct Offsets {
  std::uint32_t ifd0 = 0, ifd1 = 0, exif = 0, gps = 0, interop = 0;
  std::size_t ifd0Count = 0;
};

Bytes structure(bool little, const Layout& layout, Offsets* where = nullptr,
                void (*damage)(TiffWriter&, const Offsets&) = nullptr) {
  TiffWriter w(little);
  Fields ifd0 = layout.ifd0;
  if (layout.withSubDirectories) {
    // Zero stands in for offsets that are unknown until the directories are written. These two
    // must stay last and in this order, because the patches below and the damage functions find
    // them by counting back from the end.
    ifd0.push_back({0x8769, kLong, {0}});
    ifd0.push_back({0x8825, kLong, {0}});
  }
  Offsets o;
  o.ifd0Count = ifd0.size();
  o.ifd0 = w.Directory(ifd0);
  w.First(o.ifd0);
  // Orientation 8 differs from the 6 in kCamera, so a decoder that let IFD1 override IFD0 would be
  // caught.
  o.ifd1 = w.Directory({{0x0103, kShort, {6}}, {0x0112, kShort, {8}}});
  w.Patch32(TiffWriter::NextAt(o.ifd0, ifd0.size()), o.ifd1);
  if (layout.withSubDirectories) {
    // The interoperability pointer is the fourth field, index 3, which is where the patch below
    // and one of the failing cases look for it.
    o.exif = w.Directory({{0x9000, TiffWriter::kUndefined, {'0', '2', '3', '2'}},
                          {0xA002, kShort, {4000}},
                          {0xA003, kShort, {3000}},
                          {0xA005, kLong, {0}}});
    // Three rationals take 24 bytes. That is more than the four-byte value slot of an entry can
    // hold, so the slot holds an offset instead, which one failing case redirects.
    o.gps = w.Directory(
        {{0x0001, TiffWriter::kASCII, {'N', 0}}, {0x0002, TiffWriter::kRational, {52, 31, 12}}});
    o.interop = w.Directory({{0x0001, TiffWriter::kASCII, {'R', '9', '8', 0}}});
    w.Patch32(TiffWriter::FieldAt(o.ifd0, ifd0.size() - 2), o.exif);
    w.Patch32(TiffWriter::FieldAt(o.ifd0, ifd0.size() - 1), o.gps);
    w.Patch32(TiffWriter::FieldAt(o.exif, 3), o.interop);
  }
  // Runs after the last link is in place, since a later patch could undo the damage.
  if (damage != nullptr) {
    damage(w, o);
  }
  if (where != nullptr) {
    *where = o;
  }
  return w.Get();
}

const Fields kCamera = {{0x010F, TiffWriter::kASCII, {'C', 'a', 'm', 0}}, {0x0112, kShort, {6}}};

// The value is returned as stored, not converted: SHORT 6 is 06 00 in little-endian and 00 06 in
// big-endian, and as a LONG it fills four bytes. The caller needs the byte order and type to read
// it.
TEST(Decode, OrientationRawBytesAsStored) {
  struct Case {
    std::string name;
    bool little;
    TiffWriter::Field orientation;
    Bytes raw;
  };
  const std::vector<Case> cases = {
      {"SHORT 6, little-endian", true, {0x0112, kShort, {6}}, {6, 0}},
      {"SHORT 6, big-endian", false, {0x0112, kShort, {6}}, {0, 6}},
      {"SHORT 8, little-endian", true, {0x0112, kShort, {8}}, {8, 0}},
      {"SHORT 8, big-endian", false, {0x0112, kShort, {8}}, {0, 8}},
      {"SHORT 1", false, {0x0112, kShort, {1}}, {0, 1}},
      {"SHORT 3", true, {0x0112, kShort, {3}}, {3, 0}},
      {"LONG 6, little-endian", true, {0x0112, kLong, {6}}, {6, 0, 0, 0}},
      {"LONG 6, big-endian", false, {0x0112, kLong, {6}}, {0, 0, 0, 6}},
  };
  for (const auto& c : cases) {
    // The tag must come back the same whether or not there are further directories to walk.
    for (bool sub : {false, true}) {
      const Bytes tiff = structure(c.little, {{c.orientation}, sub});
      auto tags = decode(jpeg(exifSegment(tiff)));
      ASSERT_TRUE(tags.has_value()) << c.name << ": " << tags.error().Message();
      auto o = tags->Get("Orientation");
      ASSERT_TRUE(o.has_value()) << c.name;
      EXPECT_EQ(o->id, 0x0112) << c.name;
      EXPECT_EQ(o->type, c.orientation.type) << c.name;
      EXPECT_EQ(o->count, 1U) << c.name;
      EXPECT_EQ(o->raw, c.raw) << c.name;
    }
  }
}

TEST(Decode, ReadsTheSubDirectories) {
  for (bool little : {true, false}) {
    auto tags = decode(jpeg(exifSegment(structure(little, {kCamera}))));
    ASSERT_TRUE(tags.has_value()) << tags.error().Message();
    // Orientation from IFD0, not the thumbnail's directory (which says 8).
    EXPECT_EQ(tags->Get("Orientation")->raw, little ? Bytes({6, 0}) : Bytes({0, 6}));
    EXPECT_EQ(tags->Get("Make")->raw, Bytes({'C', 'a', 'm', 0}));
    ASSERT_TRUE(tags->Get("PixelXDimension").has_value());
    EXPECT_EQ(tags->Get("PixelXDimension")->count, 1U);
    ASSERT_TRUE(tags->Get("GPSLatitude").has_value());
    EXPECT_EQ(tags->Get("GPSLatitude")->raw.size(), 24U);
    EXPECT_EQ(tags->Get("GPSLatitudeRef")->raw, Bytes({'N', 0}));
    // Reached by two hops, from IFD0 to the Exif directory and from there to the interoperability
    // directory.
    EXPECT_EQ(tags->Get("InteroperabilityIndex")->raw, Bytes({'R', '9', '8', 0}));
    EXPECT_FALSE(tags->Get("Copyright").has_value());
  }
}

// A missing orientation is no error: decoding succeeds and only the lookup comes back empty.
TEST(Decode, NoOrientationTag) {
  auto tags =
      decode(jpeg(exifSegment(structure(true, {{{0x010F, TiffWriter::kASCII, {'X', 0}}}}))));
  ASSERT_TRUE(tags.has_value()) << tags.error().Message();
  EXPECT_FALSE(tags->Get("Orientation").has_value());
}

// Where the EXIF block is looked for: the first FF E1 pair from the start.
TEST(Decode, FindsTheFirstAPP1Marker) {
  const Bytes exif = exifSegment(structure(false, {kCamera}));

  // The pair split across the head's end and across the end of the first
  // block after it.
  for (std::size_t before : {std::size_t{4096}, std::size_t{4096 + 65536}}) {
    // For 4096 this puts FF at index 4095, the last byte of the head, and E1 at index 4096. The
    // first byte of the segment is dropped below because its FF is already here. There is no JPEG
    // start marker either, so the search does not depend on one.
    Bytes split(before - 1, 0x00);
    split.push_back(0xFF);
    auto found = decode(split + Bytes(exif.begin() + 1, exif.end()));
    ASSERT_TRUE(found.has_value()) << before << ": " << found.error().Message();
    EXPECT_EQ(found->Get("Orientation")->raw, Bytes({0, 6}));
  }

  // Far out, after a megabyte of zeros and of lone FF bytes: each block is
  // read once.
  for (std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
    Bytes far(1 << 20, fill);
    // Ends the run of FF bytes, so the marker that follows starts with its own FF.
    far.push_back(0x00);
    testing::MemFile file(far + exif);
    auto found = Decode(file);
    ASSERT_TRUE(found.has_value()) << found.error().Message();
    EXPECT_EQ(found->Get("Orientation")->raw, Bytes({0, 6}));
    // A megabyte is 16 blocks of 65536 bytes, which makes the limit 20 reads. Reading again at
    // each lone FF would go far beyond it.
    EXPECT_LE(file.Reads(), 2 + (1 << 20) / 65536 + 2);
  }

  // After other segments, far into the file.
  const Bytes far = Bytes{0xFF, 0xD8} + Bytes{0xFF, 0xE2, 0xFF, 0xFF} + Bytes(65533, 0x20) + exif;
  // The filler segment has the greatest length possible, 65535, made up of its own two bytes and
  // 65533 of content. The EXIF segment therefore starts at 2 + 4 + 65533 = 65539.
  EXPECT_TRUE(decode(far).has_value());
}

TEST(Decode, Fails) {
  const Bytes good = structure(true, {kCamera});
  // Takes a plain function pointer, so the damage lambdas cannot capture anything and find their
  // targets through the offsets they are given.
  auto damaged = [](void (*damage)(TiffWriter&, const Offsets&)) {
    return jpeg(exifSegment(structure(true, {kCamera}, nullptr, damage)));
  };
  const Bytes xmp = app1(Bytes{'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0});
  Bytes cutSegment = jpeg(exifSegment(good));
  // Counts the start marker, the JFIF segment, the APP1 marker with its length, and the Exif
  // header, then half the TIFF data. The stated length still covers all of it, so the segment runs
  // past the end of the file.
  cutSegment.resize(2 + 18 + 4 + 6 + good.size() / 2);

  struct Case {
    std::string name;
    Bytes file;
  };
  const std::vector<Case> cases = {
      {"no APP1 at all", jpeg({})},
      {"an empty file", {}},
      {"a first APP1 that is not EXIF, a later one that is", jpeg(xmp + exifSegment(good))},
      {"Exif without its two zero bytes",
       jpeg(app1(Bytes{'E', 'x', 'i', 'f', 0, 'I', 'I', 42, 0}))},
      {"a length below 2", jpeg(Bytes{0xFF, 0xE1, 0, 1} + exifSegment(good))},
      {"a segment longer than the file", cutSegment},
      {"no TIFF structure", jpeg(exifSegment(Bytes{'X', 'X', 42, 0, 8, 0, 0, 0}))},
      {"no first directory", jpeg(exifSegment(Bytes{'I', 'I', 42, 0, 0, 0, 0, 0}))},
      {"a first directory outside the segment",
       jpeg(exifSegment(Bytes{'I', 'I', 42, 0, 0xFF, 0, 0, 0}))},
      {"GPS directory outside the segment", damaged([](TiffWriter& w, const Offsets& o) {
         w.Patch32(TiffWriter::FieldAt(o.ifd0, o.ifd0Count - 1), 0xFFFF);
       })},
      {"GPS value outside the segment", damaged([](TiffWriter& w, const Offsets& o) {
         // Field 1 is the latitude. 0x10000 is 65536, beyond what the two-byte length of a segment
         // can cover.
         w.Patch32(TiffWriter::FieldAt(o.gps, 1), 0x10000);
       })},
      {"GPS entries running past the segment",
       damaged([](TiffWriter& w, const Offsets& o) { w.Patch16(o.gps, 0x4000); })},
      {"GPS pointer of count 2", damaged([](TiffWriter& w, const Offsets& o) {
         // The count sits in the four bytes just before the value slot. A directory pointer must
         // have a count of 1.
         w.Patch32(TiffWriter::FieldAt(o.ifd0, o.ifd0Count - 1) - 4, 2);
       })},
      {"Exif directory damaged", damaged([](TiffWriter& w, const Offsets& o) {
         w.Patch32(TiffWriter::FieldAt(o.ifd0, o.ifd0Count - 2), 0x7FFFFFF0);
       })},
      {"interoperability directory damaged", damaged([](TiffWriter& w, const Offsets& o) {
         w.Patch32(TiffWriter::FieldAt(o.exif, 3), 0xFFFFFF);
       })},
      {"next directory outside the segment", damaged([](TiffWriter& w, const Offsets& o) {
         w.Patch32(TiffWriter::NextAt(o.ifd1, 2), 0xFFFF);
       })},
      {"a loop in the directory chain", damaged([](TiffWriter& w, const Offsets& o) {
         // IFD1 now leads back to IFD0. Each offset is valid by itself, so only a check for
         // directories already visited, or a limit on their number, ends the walk.
         w.Patch32(TiffWriter::NextAt(o.ifd1, 2), o.ifd0);
       })},
      {"a directory chained to itself", damaged([](TiffWriter& w, const Offsets& o) {
         w.Patch32(TiffWriter::NextAt(o.ifd0, o.ifd0Count), o.ifd0);
       })},
  };
  for (const auto& c : cases) {
    auto got = decode(c.file);
    EXPECT_FALSE(got.has_value()) << c.name;
  }
  // The undamaged structure decodes, so the failures above come from the damage and not from the
  // way the files are built.
  EXPECT_TRUE(decode(jpeg(exifSegment(good))).has_value());
}

// An entry of a type this decoder does not know is passed over.
TEST(Decode, SkipsEntriesOfUnknownType) {
  // The unknown type comes first, so finding the orientation after it shows that one entry is
  // skipped and not the rest of the directory.
  auto tags = decode(
      jpeg(exifSegment(structure(false, {{{0x010F, 99, {1, 2, 3}}, {0x0112, kShort, {8}}}}))));
  ASSERT_TRUE(tags.has_value()) << tags.error().Message();
  EXPECT_FALSE(tags->Get("Make").has_value());
  EXPECT_EQ(tags->Get("Orientation")->raw, Bytes({0, 8}));
}

}  // namespace
}  // namespace tarvex::exif
