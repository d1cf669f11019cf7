/*
 * Checks which image ReadTIFF measures when a TIFF holds several: previews, masks and
 * full-resolution images spread over SubIFDs and chained directories. Each file is built in memory
 * with TiffWriter. A directory has to be written before its offset can go into a parent or the
 * header, so inner directories come first, and links that point at themselves or past the end are
 * patched in afterwards. Results go through RunReaderCases as rows of name, bytes, width, height
 * and error message, except for the truncated raw file, whose kind of error is tested directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "exif/tiff_writer.hpp"
#include "imageheader/raw_layouts.hpp"
#include "imageheader/reader_cases.hpp"
#include "imageheader/readers.hpp"
#include "imageheader/source.hpp"

namespace tarvex::imageheader {
namespace {

using testing::TiffWriter;
using namespace testing::raw;

TEST(ReadTIFFRaw, MeasuresThePhotoOfEachCameraLayout) {
  std::vector<ReaderCase> cases;
  for (const auto& layout : testing::RawLayouts()) {
    cases.push_back({layout.name, layout.bytes, layout.width, layout.height, ""});
  }
  RunReaderCases(ReadTIFF, cases);
}

// A file whose first directory is reduced-resolution, with the images
// given in SubIFDs of it.
Bytes reducedFirst(const std::vector<Fields>& subs,
                   Fields first = {Type(kReduced), Width(160), Height(120)}) {
  TiffWriter w(true);
  // Collects the offsets of the SubIFDs, which the first directory needs before it can be written
  // itself.
  std::vector<std::uint32_t> at;
  for (const Fields& f : subs) {
    at.push_back(w.Directory(f));
  }
  // With no images given, the tag is left out altogether, so the file holds one lone reduced
  // directory of 160 x 120 unless the caller passes another.
  if (!at.empty()) {
    first = With(first, {SubIFDs(at)});
  }
  w.First(w.Directory(first));
  return w.Get();
}

// The tags are listed in ascending order, and none describes the pixel format, so a size found
// through this helper rests on type and dimensions alone.
Fields image(std::uint32_t type, std::uint32_t width, std::uint32_t height) {
  return {Type(type), Width(width), Height(height)};
}

TEST(ReadTIFFRaw, ThePrimaryImageWithTheLargestArea) {
  // The type ranks before the area: the mask of 81,000,000 pixels and the preview of 20,000,000
  // both lose to smaller images of type 0. Among images of equal rank the area decides, 400 x 300
  // = 120,000 against 300 x 200 = 60,000.
  std::vector<ReaderCase> cases = {
      {"a larger mask does not count",
       reducedFirst({image(kMask, 9000, 9000), image(0, 400, 300), image(0, 300, 200)}), 400, 300,
       ""},
      {"a larger preview does not count",
       reducedFirst({image(kReduced, 5000, 4000), image(0, 4000, 3000)}), 4000, 3000, ""},
      {"no primary image: the largest of them",
       reducedFirst({image(kReduced, 640, 480), image(kReduced, 320, 240)}), 640, 480, ""},
      {"a reduced first directory alone", reducedFirst({}), 160, 120, ""},
      {"sensor data in the first directory, refused by no pixel-format check",
       reducedFirst({}, SensorImage(600, 400, 8, kLinearRaw, 32)), 600, 400, ""},
      {"raw tags out of order", reducedFirst({{Height(300), Width(400)}}), 400, 300, ""},
  };
  {
    // DNG allows SubIFDs below SubIFDs.
    TiffWriter w(false);
    // Written from the inside out, since each level stores the offset of the one below. Stopping
    // after one level would give 1000 x 600.
    const std::uint32_t sensor = w.Directory(image(0, 5000, 3000));
    const std::uint32_t preview =
        w.Directory(With(image(kReduced, 1000, 600), {SubIFDs({sensor})}));
    w.First(w.Directory(With(image(kReduced, 100, 60), {SubIFDs({preview})})));
    cases.push_back({"a SubIFD below a SubIFD", w.Get(), 5000, 3000, ""});
  }
  {
    // TIFF/EP: the full image chained after a reduced first directory.
    TiffWriter w(true);
    // The photo is written first and its offset passed as the link to the next directory, so the
    // chain runs backwards through the file.
    const std::uint32_t full = w.Directory(image(0, 2400, 1600));
    w.First(w.Directory(image(kReduced, 240, 160), full));
    cases.push_back({"the photo chained after the thumbnail", w.Get(), 2400, 1600, ""});
  }
  {
    // Offsets that point back at directories already seen end the walk.
    TiffWriter w(true);
    const Fields first = With(image(kReduced, 30, 20), {SubIFDs({8})});
    const std::uint32_t at = w.Directory(first);
    w.First(at);
    // Entry 3 is SubIFDs, after type, width and height. Its single offset fits inside the entry,
    // so the patch changes the link itself. With the chain link patched below, both ways out lead
    // back to this directory, and a reader that kept no record of its visits would never finish.
    w.Patch32(TiffWriter::FieldAt(at, 3), at);
    w.Patch32(TiffWriter::NextAt(at, first.size()), at);
    cases.push_back({"directories that point at themselves", w.Get(), 30, 20, ""});
  }
  {
    // A stray offset after the last directory ends the chain.
    TiffWriter w(true);
    const Fields first = With(image(kReduced, 30, 20), {SubIFDs({0})});
    const std::uint32_t sensor = w.Directory(image(0, 60, 40));
    // The bad chain link must not cost the image found through SubIFDs: the sensor directory of 60
    // x 40 still has to win over the first one of 30 x 20.
    const std::uint32_t at = w.Directory(first, 0xFFFFFF00);
    w.First(at);
    w.Patch32(TiffWriter::FieldAt(at, 3), sensor);
    cases.push_back({"a chain that points past the end", w.Get(), 60, 40, ""});
  }
  RunReaderCases(ReadTIFF, cases);
}

TEST(ReadTIFFRaw, ACR2WithoutTheExifSizeGetsItsLargestImage) {
  // The existing CR2 head: no Exif directory, no other directory.
  TiffWriter w(true);
  // Makes room between the header and the directory. The little-endian patch below turns the
  // 16-bit value into the bytes C and R at offset 8.
  w.Pad(8);
  w.Patch16(8, 'C' | ('R' << 8));
  w.First(w.Directory({Width(1728), Height(1152), Bits({8, 8, 8})}));
  RunReaderCases(ReadTIFF, {{"CR2, first directory only", w.Get(), 1728, 1152, ""}});
}

// A plain TIFF keeps its first directory and every check of it; only a
// larger full-resolution image in a SubIFD takes its place.
TEST(ReadTIFFRaw, PlainFilesWithSubIFDs) {
  // No type tag marks these directories as reduced, so the pixel-format and order checks apply.
  // Reversed tags in a SubIFD gave 400 x 300 in the raw table above, but in a plain first
  // directory they are an error.
  const Fields rgb = {Width(100), Height(80), Bits({8, 8, 8}), Photometric(kRGB)};
  const Fields cmyk = {Width(100), Height(80), Bits({8, 8, 8, 8}), Photometric(5)};
  const Fields unsorted = {Height(80), Width(100)};
  auto plain = [](const Fields& first, const std::vector<Fields>& subs) {
    TiffWriter w(true);
    std::vector<std::uint32_t> at;
    for (const Fields& f : subs) {
      at.push_back(w.Directory(f));
    }
    w.First(w.Directory(With(first, {SubIFDs(at)})));
    return w.Get();
  };
  const std::vector<ReaderCase> cases = {
      {"thumbnails in SubIFDs", plain(rgb, {image(kReduced, 50, 40)}), 100, 80, ""},
      {"a smaller full-resolution image", plain(rgb, {image(0, 50, 40)}), 100, 80, ""},
      {"a larger full-resolution image", plain(rgb, {image(0, 400, 300)}), 400, 300, ""},
      {"a colour model the checks refuse", plain(cmyk, {image(kReduced, 50, 40)}), 0, 0,
       "tiff: unsupported feature: color model"},
      {"tags out of order", plain(unsorted, {image(kReduced, 50, 40)}), 0, 0,
       "tiff: invalid format: tags are not sorted in ascending order"},
  };
  RunReaderCases(ReadTIFF, cases);
  {
    // A SubIFD offset beyond the end leaves the first directory as it is.
    TiffWriter w(true);
    const Fields first = With(rgb, {SubIFDs({0})});
    const std::uint32_t at = w.Directory(first);
    w.First(at);
    // SubIFDs is entry 4, behind the four tags of the RGB image.
    w.Patch32(TiffWriter::FieldAt(at, 4), 0x7FFFFFF0);
    RunReaderCases(ReadTIFF, {{"a SubIFD past the end", w.Get(), 100, 80, ""}});
  }
}

TEST(ReadTIFFRaw, ARawFileThatEndsBeforeItsPhoto) {
  TiffWriter w(false);
  const std::uint32_t data = Data(w);
  const Fields first = With(RgbImage(kReduced, 160, 106, data), {SubIFDs({0})});
  const std::uint32_t at = w.Directory(first);
  w.First(at);
  // The same offset that a plain file survives is an error here, because the first directory is a
  // mere preview and its 160 x 106 must not be reported as the size of the photo. SubIFDs is the
  // last entry, hence the index size() - 1.
  w.Patch32(TiffWriter::FieldAt(at, first.size() - 1), 0x7FFFFFF0);
  auto got = ReadBytes(ReadTIFF, w.Get());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(ErrUnexpectedEOF)) << got.error().Message();
}

}  // namespace
}  // namespace tarvex::imageheader
