/*
 * Turns a tag number into its field name through constant tables, one for each directory. TagName
 * picks the table by directory, and find searches it by halves. The directory has to come with the
 * number because the same number can mean different fields: 0x0001 is GPSLatitudeRef in one table
 * and InteroperabilityIndex in another. Nothing here changes at run time, so lookups share no
 * mutable state and need no order of calls.
 */
#include "exif/names.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

namespace tarvex::exif {

namespace {

using Name = std::pair<std::uint16_t, std::string_view>;

// Sorted by tag number.
constexpr std::array kPrimary = {
    Name{0x0100, "ImageWidth"},
    Name{0x0101, "ImageLength"},
    Name{0x0102, "BitsPerSample"},
    Name{0x0103, "Compression"},
    Name{0x0106, "PhotometricInterpretation"},
    Name{0x010E, "ImageDescription"},
    Name{0x010F, "Make"},
    Name{0x0110, "Model"},
    Name{0x0111, "StripOffsets"},
    Name{0x0112, "Orientation"},
    Name{0x0115, "SamplesPerPixel"},
    Name{0x0116, "RowsPerStrip"},
    Name{0x0117, "StripByteCounts"},
    Name{0x011A, "XResolution"},
    Name{0x011B, "YResolution"},
    Name{0x011C, "PlanarConfiguration"},
    Name{0x0128, "ResolutionUnit"},
    Name{0x012D, "TransferFunction"},
    Name{0x0131, "Software"},
    Name{0x0132, "DateTime"},
    Name{0x013B, "Artist"},
    Name{0x013E, "WhitePoint"},
    Name{0x013F, "PrimaryChromaticities"},
    Name{0x0201, "ThumbJPEGInterchangeFormat"},
    Name{0x0202, "ThumbJPEGInterchangeFormatLength"},
    Name{0x0211, "YCbCrCoefficients"},
    Name{0x0212, "YCbCrSubSampling"},
    Name{0x0213, "YCbCrPositioning"},
    Name{0x0214, "ReferenceBlackWhite"},
    Name{0x8298, "Copyright"},
    Name{0x8769, "ExifIFDPointer"},
    Name{0x8825, "GPSInfoIFDPointer"},
};

// Must stay in ascending order too, as must the tables below: an entry out of place can make the
// search miss it or its neighbours.
constexpr std::array kExif = {
    Name{0x829A, "ExposureTime"},
    Name{0x829D, "FNumber"},
    Name{0x8822, "ExposureProgram"},
    Name{0x8827, "ISOSpeedRatings"},
    Name{0x9000, "ExifVersion"},
    Name{0x9003, "DateTimeOriginal"},
    Name{0x9004, "DateTimeDigitized"},
    Name{0x9101, "ComponentsConfiguration"},
    Name{0x9201, "ShutterSpeedValue"},
    Name{0x9202, "ApertureValue"},
    Name{0x9204, "ExposureBiasValue"},
    Name{0x9207, "MeteringMode"},
    Name{0x9209, "Flash"},
    Name{0x920A, "FocalLength"},
    Name{0x927C, "MakerNote"},
    Name{0x9286, "UserComment"},
    Name{0xA000, "FlashpixVersion"},
    Name{0xA001, "ColorSpace"},
    Name{0xA002, "PixelXDimension"},
    Name{0xA003, "PixelYDimension"},
    Name{0xA005, "InteroperabilityIFDPointer"},
    Name{0xA402, "ExposureMode"},
    Name{0xA403, "WhiteBalance"},
    Name{0xA405, "FocalLengthIn35mmFilm"},
    Name{0xA406, "SceneCaptureType"},
    Name{0xA420, "ImageUniqueID"},
    Name{0xA433, "LensMake"},
    Name{0xA434, "LensModel"},
};

// The order runs along each row, then down. Numbers may have gaps: 0x0008 has no entry and gets an
// empty name.
constexpr std::array kGPS = {
    Name{0x0000, "GPSVersionID"},    Name{0x0001, "GPSLatitudeRef"}, Name{0x0002, "GPSLatitude"},
    Name{0x0003, "GPSLongitudeRef"}, Name{0x0004, "GPSLongitude"},   Name{0x0005, "GPSAltitudeRef"},
    Name{0x0006, "GPSAltitude"},     Name{0x0007, "GPSTimeStamp"},   Name{0x0012, "GPSMapDatum"},
    Name{0x001D, "GPSDateStamp"},
};

constexpr std::array kInterop = {
    Name{0x0001, "InteroperabilityIndex"},
};

// The span lets tables of different lengths share one search. The view returned points into a
// string literal, so it stays valid for the whole run.
std::string_view find(std::span<const Name> table, std::uint16_t id) {
  auto it = std::lower_bound(table.begin(), table.end(), id,
                             [](const Name& n, std::uint16_t v) { return n.first < v; });
  // lower_bound gives the first entry not below id, which may be another tag: 0x9205 in kExif
  // stops at 0x9207 and yields empty. The end test comes first because a number above the last
  // entry, such as 0xA435 there, leaves nothing to dereference.
  return it != table.end() && it->first == id ? it->second : std::string_view{};
}

}  // namespace

std::string_view TagName(Directory dir, std::uint16_t id) {
  switch (dir) {
    case Directory::Primary:
      return find(kPrimary, id);
    case Directory::Exif:
      return find(kExif, id);
    case Directory::GPS:
      return find(kGPS, id);
    case Directory::Interop:
      return find(kInterop, id);
  }
  // Reached only by a value outside the four enumerators, which gets the same empty name as an
  // unlisted tag.
  return {};
}

}  // namespace tarvex::exif
