#pragma once

// Raw photos laid out as cameras, phones and converters write them, built
// from the published layouts (TIFF 6.0 NewSubfileType and SubIFDs, TIFF/EP,
// the directory tree of DNG files, the NEF, ARW, PEF and SRW layouts
// of a thumbnail first and the raw data in a SubIFD, and CR2 with the
// camera's size in its Exif directory). Only the directories are real: the
// offsets of image data point at a few bytes of filler.

#include <cstdint>
#include <string>
#include <vector>

#include "exif/tiff_writer.hpp"

namespace tarvex::testing {

struct RawLayout {
  std::string name;
  std::string extension;  // as the camera names it; exiftool reads it
  std::vector<std::uint8_t> bytes;
  std::int64_t width;  // the photo's size, as exiftool's ImageSize gives it
  std::int64_t height;
};

namespace raw {

using Field = TiffWriter::Field;
using Fields = std::vector<Field>;
constexpr auto kShort = TiffWriter::kShort;
constexpr auto kLong = TiffWriter::kLong;

inline Field Type(std::uint32_t v) { return {254, kLong, {v}}; }
inline Field Width(std::uint32_t v) { return {256, kLong, {v}}; }
inline Field Height(std::uint32_t v) { return {257, kLong, {v}}; }
inline Field Bits(std::vector<std::uint32_t> v) { return {258, kShort, std::move(v)}; }
inline Field Compression(std::uint32_t v) { return {259, kShort, {v}}; }
inline Field Photometric(std::uint32_t v) { return {262, kShort, {v}}; }
inline Field Make(const std::string& text) {
  std::vector<std::uint32_t> v(text.begin(), text.end());
  v.push_back(0);
  return {271, TiffWriter::kASCII, v};
}
inline Field Strip(std::uint32_t at) { return {273, kLong, {at}}; }
inline Field Samples(std::uint32_t v) { return {277, kShort, {v}}; }
inline Field StripBytes(std::uint32_t v) { return {279, kLong, {v}}; }
inline Field SubIFDs(std::vector<std::uint32_t> at) { return {330, kLong, std::move(at)}; }
inline Field JpegAt(std::uint32_t at) { return {513, kLong, {at}}; }
inline Field JpegLength(std::uint32_t v) { return {514, kLong, {v}}; }
inline Field ExifAt(std::uint32_t at) { return {34665, kLong, {at}}; }
inline Field DngVersion() { return {50706, TiffWriter::kByte, {1, 4, 0, 0}}; }

constexpr std::uint32_t kRGB = 2, kYCbCr = 6, kCFA = 32803, kLinearRaw = 34892;
constexpr std::uint32_t kReduced = 1, kMask = 4, kDepthMask = 65540;

// Eight bytes of filler where the image data of every directory points.
inline std::uint32_t Data(TiffWriter& w) {
  const std::uint32_t at = w.End();
  w.Pad(8, 0x5A);
  return at;
}

// A thumbnail or preview stored as strips of RGB.
inline Fields RgbImage(std::uint32_t type, std::uint32_t width, std::uint32_t height,
                       std::uint32_t data) {
  return {Type(type),        Width(width), Height(height), Bits({8, 8, 8}), Compression(1),
          Photometric(kRGB), Strip(data),  Samples(3),     StripBytes(8)};
}

// Sensor data: one sample per pixel in a colour filter array, or three of
// linear raw.
inline Fields SensorImage(std::uint32_t width, std::uint32_t height, std::uint32_t data,
                          std::uint32_t photometric = kCFA, std::uint32_t bits = 14) {
  const bool linear = photometric == kLinearRaw;
  return {Type(0),        Width(width),
          Height(height), linear ? Bits({bits, bits, bits}) : Bits({bits}),
          Compression(1), Photometric(photometric),
          Strip(data),    Samples(linear ? 3 : 1),
          StripBytes(8)};
}

// Inserts field into fields in tag order.
inline Fields With(Fields fields, std::initializer_list<Field> more) {
  for (const Field& f : more) {
    auto it = fields.begin();
    while (it != fields.end() && it->tag < f.tag) {
      ++it;
    }
    fields.insert(it, f);
  }
  return fields;
}

// NEF, and the SRW and ARW layouts alike: a thumbnail first, marked
// reduced-resolution, a JPEG preview and the raw data in SubIFDs.
inline std::vector<std::uint8_t> ThumbnailFirst(bool little, const std::string& make,
                                                std::uint32_t width, std::uint32_t height) {
  TiffWriter w(little);
  const std::uint32_t data = Data(w);
  const std::uint32_t preview =
      w.Directory({Type(kReduced), Compression(6), JpegAt(data), JpegLength(8)});
  const std::uint32_t sensor = w.Directory(SensorImage(width, height, data, kCFA, 12));
  w.First(w.Directory(
      With(RgbImage(kReduced, 160, 106, data), {Make(make), SubIFDs({preview, sensor})})));
  return w.Get();
}

// Sony's ARW: a full-size-ish YCbCr JPEG preview first, the raw in a SubIFD.
inline std::vector<std::uint8_t> Arw() {
  TiffWriter w(true);
  const std::uint32_t data = Data(w);
  const std::uint32_t sensor = w.Directory(SensorImage(6048, 4024, data));
  w.First(w.Directory({Type(kReduced), Width(1616), Height(1080), Bits({8, 8, 8}), Compression(6),
                       Photometric(kYCbCr), Make("SONY"), Samples(3), SubIFDs({sensor}),
                       JpegAt(data), JpegLength(8)}));
  return w.Get();
}

// A DNG from a converter: a small preview first, the raw in a SubIFD, a
// larger preview in another.
inline std::vector<std::uint8_t> ConverterDng() {
  TiffWriter w(true);
  const std::uint32_t data = Data(w);
  const std::uint32_t sensor = w.Directory(SensorImage(3516, 2328, data, kCFA, 16));
  const std::uint32_t preview =
      w.Directory({Type(kReduced), Width(1024), Height(678), Bits({8, 8, 8}), Compression(7),
                   Photometric(kYCbCr), Strip(data), Samples(3), StripBytes(8)});
  w.First(w.Directory(With(RgbImage(kReduced, 256, 170, data),
                           {Make("Canon"), SubIFDs({sensor, preview}), DngVersion()})));
  return w.Get();
}

// A phone's DNG: a full-size YCbCr preview first, linear raw in a SubIFD,
// a half-size depth mask in another.
inline std::vector<std::uint8_t> PhoneDng() {
  TiffWriter w(false);
  const std::uint32_t data = Data(w);
  const std::uint32_t sensor = w.Directory(SensorImage(4032, 3024, data, kLinearRaw, 16));
  const std::uint32_t mask =
      w.Directory({Type(kDepthMask), Width(2016), Height(1512), Bits({8}), Compression(1),
                   Photometric(32844), Strip(data), Samples(1), StripBytes(8)});
  w.First(w.Directory({Type(kReduced), Width(4032), Height(3024), Bits({8, 8, 8}), Compression(7),
                       Photometric(kYCbCr), Make("Apple"), Strip(data), Samples(3), StripBytes(8),
                       SubIFDs({sensor, mask}), DngVersion()}));
  return w.Get();
}

// A DNG whose first directory is the raw photo, with a preview in a SubIFD.
inline std::vector<std::uint8_t> RawFirstDng() {
  TiffWriter w(true);
  const std::uint32_t data = Data(w);
  const std::uint32_t preview = w.Directory(RgbImage(kReduced, 1024, 683, data));
  w.First(w.Directory(With(SensorImage(3000, 2000, data, kCFA, 12),
                           {Make("Leica"), SubIFDs({preview}), DngVersion()})));
  return w.Get();
}

// Pentax's PEF: the raw in the first directory, a thumbnail after it.
inline std::vector<std::uint8_t> Pef() {
  TiffWriter w(false);
  const std::uint32_t data = Data(w);
  const std::uint32_t thumb =
      w.Directory({Width(160), Height(120), Compression(6), JpegAt(data), JpegLength(8)});
  const Fields fields = With(SensorImage(3008, 2008, data, kCFA, 12), {Make("PENTAX")});
  const std::uint32_t first = w.Directory(fields, thumb);
  w.First(first);
  return w.Get();
}

// A NEF rewritten by software: the photo first (RGB), the thumbnail in a
// SubIFD.
inline std::vector<std::uint8_t> RewrittenNef() {
  TiffWriter w(false);
  const std::uint32_t data = Data(w);
  const std::uint32_t thumb = w.Directory(RgbImage(kReduced, 106, 160, data));
  w.First(w.Directory(
      With(RgbImage(0, 2000, 3008, data), {Make("NIKON CORPORATION"), SubIFDs({thumb})})));
  return w.Get();
}

// Canon's CR2: CR at bytes 8-9, a reduced JPEG first with the camera's size
// in the Exif directory, a thumbnail, a small RGB image, and the raw data
// (no size tags of its own) chained after it.
inline std::vector<std::uint8_t> Cr2() {
  TiffWriter w(true);
  w.Pad(8);
  w.Patch16(8, 'C' | ('R' << 8));
  w.Patch16(10, 2);
  const std::uint32_t data = Data(w);
  const std::uint32_t exif = w.Directory({{40962, kShort, {3456}}, {40963, kShort, {2304}}});
  const std::uint32_t sensor = w.Directory({Compression(6), Strip(data), StripBytes(8)});
  const std::uint32_t small =
      w.Directory({Width(362), Height(234), Bits({16, 16, 16}), Compression(1), Photometric(kRGB),
                   Strip(data), Samples(3), StripBytes(8)},
                  sensor);
  const std::uint32_t thumb = w.Directory({Compression(6), JpegAt(data), JpegLength(8)}, small);
  w.First(w.Directory({Width(1728), Height(1152), Bits({8, 8, 8}), Compression(6), Make("Canon"),
                       Strip(data), StripBytes(8), ExifAt(exif)},
                      thumb));
  w.Patch32(12, sensor);
  return w.Get();
}

}  // namespace raw

// The layouts whose size exiftool's ImageSize confirms.
inline std::vector<RawLayout> RawLayouts() {
  return {
      {"NEF, thumbnail first", "nef", raw::ThumbnailFirst(false, "NIKON CORPORATION", 3040, 2014),
       3040, 2014},
      {"SRW, thumbnail first", "srw", raw::ThumbnailFirst(true, "SAMSUNG", 5472, 3648), 5472, 3648},
      {"ARW, preview first", "arw", raw::Arw(), 6048, 4024},
      {"DNG from a converter", "dng", raw::ConverterDng(), 3516, 2328},
      {"DNG from a phone", "dng", raw::PhoneDng(), 4032, 3024},
      {"DNG, raw first", "dng", raw::RawFirstDng(), 3000, 2000},
      {"PEF, raw first", "pef", raw::Pef(), 3008, 2008},
      {"NEF rewritten, photo first", "nef", raw::RewrittenNef(), 2000, 3008},
      {"CR2", "cr2", raw::Cr2(), 3456, 2304},
  };
}

}  // namespace tarvex::testing
