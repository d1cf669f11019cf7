#pragma once

// Small synthetic image files, built byte by byte, for the detector's tests,
// fuzz seeds and benchmarks. Each builder writes only the structures that the
// header readers look at, plus a little tail so a file looks complete.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvex::testing::fixtures {

using Bytes = std::vector<std::uint8_t>;

inline void Put(Bytes& b, std::string_view text) { b.insert(b.end(), text.begin(), text.end()); }
inline void Put(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void Put8(Bytes& b, unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); }
inline void BE16(Bytes& b, unsigned v) {
  Put8(b, (v >> 8) & 0xFF);
  Put8(b, v & 0xFF);
}
inline void BE32(Bytes& b, std::uint32_t v) {
  BE16(b, v >> 16);
  BE16(b, v & 0xFFFF);
}
inline void LE16(Bytes& b, unsigned v) {
  Put8(b, v & 0xFF);
  Put8(b, (v >> 8) & 0xFF);
}
inline void LE32(Bytes& b, std::uint32_t v) {
  LE16(b, v & 0xFFFF);
  LE16(b, v >> 16);
}
inline void U16(Bytes& b, bool little, unsigned v) { little ? LE16(b, v) : BE16(b, v); }
inline void U32(Bytes& b, bool little, std::uint32_t v) { little ? LE32(b, v) : BE32(b, v); }

// Bytes of a text, for heads written as literals.
inline Bytes Of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// ---------------------------------------------------------------------------
// TIFF structures (also the body of an EXIF block)

struct IfdEntry {
  std::uint16_t tag;
  std::uint16_t type;  // 1 BYTE, 3 SHORT, 4 LONG
  std::uint32_t value;
};

// A TIFF header and one directory at offset 8 (entries written in the order
// given), then `tail`. Values of one SHORT or LONG sit in the entry itself.
inline Bytes TiffStructure(bool little, const std::vector<IfdEntry>& entries,
                           const Bytes& tail = {}) {
  Bytes b;
  Put(b, little ? "II" : "MM");
  U16(b, little, 42);
  U32(b, little, 8);
  U16(b, little, static_cast<unsigned>(entries.size()));
  for (const IfdEntry& e : entries) {
    U16(b, little, e.tag);
    U16(b, little, e.type);
    U32(b, little, 1);
    if (e.type == 3) {
      U16(b, little, e.value);
      U16(b, little, 0);
    } else if (e.type == 1) {
      Put8(b, e.value);
      Put8(b, 0);
      Put8(b, 0);
      Put8(b, 0);
    } else {
      U32(b, little, e.value);
    }
  }
  U32(b, little, 0);  // no next directory
  Put(b, tail);
  return b;
}

// Where the data after a directory of n entries at offset 8 begins.
inline std::uint32_t AfterIfd(std::size_t n) {
  return static_cast<std::uint32_t>(8 + 2 + 12 * n + 4);
}

struct TiffSpec {
  std::uint32_t width = 640;
  std::uint32_t height = 480;
  bool little = true;
  std::optional<std::uint16_t> orientation{};
};

// A one-strip 8-bit grayscale TIFF.
inline Bytes Tiff(const TiffSpec& s) {
  std::vector<IfdEntry> entries = {
      {256, 4, s.width}, {257, 4, s.height}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {273, 4, 0},
  };
  if (s.orientation) {
    entries.push_back({274, 3, *s.orientation});
  }
  entries.push_back({277, 3, 1});
  entries.push_back({278, 4, s.height});
  entries.push_back({279, 4, 4});
  entries[5].value = AfterIfd(entries.size());
  return TiffStructure(s.little, entries, Bytes{0x10, 0x20, 0x30, 0x40});
}

// A Canon CR2 head: a little-endian TIFF header, CR at bytes 8-9, and its
// first directory (the preview's size) at offset 16.
inline Bytes Cr2(std::uint32_t width, std::uint32_t height) {
  Bytes tiff = Tiff({width, height, true, std::nullopt});
  Bytes b;
  Put(b, "II");
  LE16(b, 42);
  LE32(b, 16);
  Put(b, "CR");
  Put8(b, 2);
  Put8(b, 0);
  LE32(b, 0);
  // The directory of the plain TIFF moved 8 bytes on; fix its strip offset.
  Bytes dir(tiff.begin() + 8, tiff.end());
  b.insert(b.end(), dir.begin(), dir.end());
  const std::size_t stripEntry = 16 + 2 + 12 * 5 + 8;
  std::uint32_t offset = static_cast<std::uint32_t>(b.size() - 4);
  for (int i = 0; i < 4; ++i) {
    b[stripEntry + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(offset >> (8 * i));
  }
  return b;
}

// ---------------------------------------------------------------------------
// EXIF

struct ExifSpec {
  bool little = false;
  std::optional<std::uint16_t> orientation = 6;
  std::uint16_t orientationType = 3;  // SHORT; 4 stores it as a LONG
  bool damagedGps = false;            // a GPS directory pointer past the block's end
};

// The TIFF structure of an EXIF block.
inline Bytes ExifTiff(const ExifSpec& s) {
  std::vector<IfdEntry> entries;
  if (s.orientation) {
    entries.push_back({0x0112, s.orientationType, *s.orientation});
  }
  if (s.damagedGps) {
    entries.push_back({0x8825, 4, 0x00FFFF00});
  }
  return TiffStructure(s.little, entries);
}

// An APP1 payload: "Exif", two zero bytes and the TIFF structure.
inline Bytes ExifPayload(const ExifSpec& s) {
  Bytes b;
  Put(b, std::string_view("Exif\0\0", 6));
  Put(b, ExifTiff(s));
  return b;
}

// ---------------------------------------------------------------------------
// JPEG

struct JpegSpec {
  std::uint16_t width = 4000;
  std::uint16_t height = 3000;
  bool jfif = false;
  std::vector<Bytes> app1{};  // payloads of APP1 segments, in order
  unsigned precision = 8;
  unsigned sof = 0xC0;
  unsigned components = 3;
};

inline void Segment(Bytes& b, unsigned marker, const Bytes& payload) {
  Put8(b, 0xFF);
  Put8(b, marker);
  BE16(b, static_cast<unsigned>(payload.size() + 2));
  Put(b, payload);
}

inline Bytes Jpeg(const JpegSpec& s) {
  Bytes b{0xFF, 0xD8};
  if (s.jfif) {
    Bytes app0;
    Put(app0, std::string_view("JFIF\0", 5));
    Put(app0, Bytes{1, 1, 0, 0, 1, 0, 1, 0, 0});
    Segment(b, 0xE0, app0);
  }
  for (const Bytes& p : s.app1) {
    Segment(b, 0xE1, p);
  }
  Bytes sof{static_cast<std::uint8_t>(s.precision)};
  BE16(sof, s.height);
  BE16(sof, s.width);
  Put8(sof, s.components);
  for (unsigned c = 1; c <= s.components; ++c) {
    Put(sof, Bytes{static_cast<std::uint8_t>(c), 0x11, 0});
  }
  Segment(b, s.sof, sof);
  Bytes sos{static_cast<std::uint8_t>(s.components)};
  for (unsigned c = 1; c <= s.components; ++c) {
    Put(sos, Bytes{static_cast<std::uint8_t>(c), 0});
  }
  Put(sos, Bytes{0, 0x3F, 0});
  Segment(b, 0xDA, sos);
  Put(b, Bytes{0x12, 0x34, 0x56, 0xFF, 0xD9});
  return b;
}

inline Bytes JpegWithExif(const ExifSpec& exif) { return Jpeg({.app1 = {ExifPayload(exif)}}); }

// ---------------------------------------------------------------------------
// PNG

inline std::uint32_t Crc32(const Bytes& data, std::size_t from) {
  std::uint32_t c = 0xFFFFFFFFU;
  for (std::size_t i = from; i < data.size(); ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k) {
      c = (c & 1U) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    }
  }
  return c ^ 0xFFFFFFFFU;
}

inline void Chunk(Bytes& b, std::string_view type, const Bytes& data) {
  BE32(b, static_cast<std::uint32_t>(data.size()));
  Bytes body;
  Put(body, type);
  Put(body, data);
  Put(b, body);
  BE32(b, Crc32(body, 0));
}

struct PngSpec {
  std::uint32_t width = 640;
  std::uint32_t height = 480;
  unsigned depth = 8;
  unsigned colorType = 2;
  std::optional<std::uint16_t> orientation{};  // an eXIf chunk with this orientation
};

inline Bytes Png(const PngSpec& s) {
  Bytes b{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  BE32(ihdr, s.width);
  BE32(ihdr, s.height);
  Put(ihdr,
      Bytes{static_cast<std::uint8_t>(s.depth), static_cast<std::uint8_t>(s.colorType), 0, 0, 0});
  Chunk(b, "IHDR", ihdr);
  if (s.orientation) {
    Chunk(b, "eXIf", ExifTiff({.little = false, .orientation = *s.orientation}));
  }
  if (s.colorType == 3) {
    Chunk(b, "PLTE", Bytes{0, 0, 0, 255, 255, 255});
  }
  Chunk(b, "IDAT", Bytes{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  Chunk(b, "IEND", {});
  return b;
}

// ---------------------------------------------------------------------------
// GIF

inline Bytes Gif(std::uint16_t width, std::uint16_t height, std::string_view version = "89a") {
  Bytes b;
  Put(b, "GIF");
  Put(b, version);
  LE16(b, width);
  LE16(b, height);
  Put(b, Bytes{0x80, 0, 0});  // a global colour table of two entries
  Put(b, Bytes{0, 0, 0, 255, 255, 255});
  Put(b, Bytes{0x2C, 0, 0, 0, 0});  // image descriptor
  LE16(b, width);
  LE16(b, height);
  Put(b, Bytes{0, 2, 2, 0x4C, 0x01, 0, 0x3B});
  return b;
}

// ---------------------------------------------------------------------------
// BMP

inline Bytes Bmp(std::int32_t width, std::int32_t height, unsigned bpp = 24) {
  std::uint32_t palette = bpp <= 8 ? 4U << bpp : 0;
  std::uint32_t offset = 14 + 40 + palette;
  Bytes b;
  Put(b, "BM");
  LE32(b, offset + 16);
  LE32(b, 0);
  LE32(b, offset);
  LE32(b, 40);
  LE32(b, static_cast<std::uint32_t>(width));
  LE32(b, static_cast<std::uint32_t>(height));
  LE16(b, 1);
  LE16(b, bpp);
  LE32(b, 0);  // no compression
  LE32(b, 16);
  LE32(b, 2835);
  LE32(b, 2835);
  LE32(b, 0);
  LE32(b, 0);
  b.resize(b.size() + palette + 16, 0x7F);
  return b;
}

// ---------------------------------------------------------------------------
// WebP

inline Bytes Riff(std::string_view chunk, const Bytes& data) {
  Bytes body;
  Put(body, "WEBP");
  Put(body, chunk);
  LE32(body, static_cast<std::uint32_t>(data.size()));
  Put(body, data);
  if (data.size() % 2 != 0) {
    Put8(body, 0);
  }
  Bytes b;
  Put(b, "RIFF");
  LE32(b, static_cast<std::uint32_t>(body.size()));
  Put(b, body);
  return b;
}

inline void LE24(Bytes& b, std::uint32_t v) {
  LE16(b, v & 0xFFFF);
  Put8(b, (v >> 16) & 0xFF);
}

// The extended format: a VP8X chunk with the canvas size.
inline Bytes WebpVP8X(std::uint32_t width, std::uint32_t height) {
  Bytes d{0x10, 0, 0, 0};
  LE24(d, width - 1);
  LE24(d, height - 1);
  return Riff("VP8X", d);
}

// Lossless.
inline Bytes WebpVP8L(std::uint32_t width, std::uint32_t height) {
  Bytes d{0x2F};
  LE32(d, (width - 1) | ((height - 1) << 14));
  Put(d, Bytes{0, 0, 0, 0});
  return Riff("VP8L", d);
}

// Lossy: a key frame.
inline Bytes WebpVP8(std::uint16_t width, std::uint16_t height) {
  Bytes d{0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A};
  LE16(d, width);
  LE16(d, height);
  Put(d, Bytes{0, 0, 0, 0});
  return Riff("VP8 ", d);
}

// ---------------------------------------------------------------------------
// PSD and PSB

inline Bytes Psd(std::uint32_t width, std::uint32_t height, unsigned version = 1) {
  Bytes b;
  Put(b, "8BPS");
  BE16(b, version);
  Put(b, Bytes(6, 0));
  BE16(b, 3);  // channels
  BE32(b, height);
  BE32(b, width);
  BE16(b, 8);      // depth
  BE16(b, 3);      // RGB
  BE32(b, 0);      // colour mode data
  Bytes resource;  // one resolution block
  Put(resource, "8BIM");
  BE16(resource, 0x03ED);
  BE16(resource, 0);  // empty name, padded
  BE32(resource, 16);
  Put(resource, Bytes(16, 0));
  BE32(b, static_cast<std::uint32_t>(resource.size()));
  Put(b, resource);
  if (version == 2) {
    BE32(b, 0);
  }
  BE32(b, 0);  // layer and mask information
  BE16(b, 0);  // raw image data follows
  Put(b, Bytes(8, 0));
  return b;
}

// ---------------------------------------------------------------------------

// A named synthetic file with the size it measures, for sweeps and seeds.
struct Named {
  std::string name;
  Bytes bytes;
};

inline std::vector<Named> All() {
  return {
      {"jpeg-exif-be-6", JpegWithExif({.little = false, .orientation = 6})},
      {"jpeg-exif-le-8", JpegWithExif({.little = true, .orientation = 8})},
      {"jpeg-exif-gps", JpegWithExif({.little = true, .orientation = 6, .damagedGps = true})},
      {"jpeg-jfif", Jpeg({.width = 320, .height = 200, .jfif = true})},
      {"png", Png({})},
      {"png-palette", Png({.width = 16, .height = 9, .colorType = 3})},
      {"png-exif", Png({.orientation = 6})},
      {"gif87a", Gif(30, 20, "87a")},
      {"gif89a", Gif(31, 21)},
      {"bmp-24", Bmp(64, 48)},
      {"bmp-8", Bmp(64, -48, 8)},
      {"tiff-le", Tiff({.little = true, .orientation = 6})},
      {"tiff-be", Tiff({.little = false})},
      {"cr2", Cr2(160, 120)},
      {"webp-vp8x", WebpVP8X(400, 300)},
      {"webp-vp8l", WebpVP8L(401, 301)},
      {"webp-vp8", WebpVP8(402, 302)},
      {"psd", Psd(100, 50)},
      {"psb", Psd(100, 40000, 2)},
  };
}

}  // namespace tarvex::testing::fixtures
