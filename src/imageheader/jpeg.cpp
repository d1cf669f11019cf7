#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "imageheader/readers.hpp"

namespace tarvex::imageheader {

namespace {

// Marker codes (ITU-T T.81, table B.1).
constexpr std::uint8_t kTEM = 0x01;
constexpr std::uint8_t kSOF0 = 0xC0;  // baseline
constexpr std::uint8_t kSOF1 = 0xC1;  // extended sequential, Huffman
constexpr std::uint8_t kSOF2 = 0xC2;  // progressive, Huffman
constexpr std::uint8_t kDHT = 0xC4;
constexpr std::uint8_t kRST0 = 0xD0;
constexpr std::uint8_t kRST7 = 0xD7;
constexpr std::uint8_t kSOI = 0xD8;
constexpr std::uint8_t kEOI = 0xD9;
constexpr std::uint8_t kSOS = 0xDA;
constexpr std::uint8_t kDQT = 0xDB;
constexpr std::uint8_t kDRI = 0xDD;
constexpr std::uint8_t kAPP0 = 0xE0;
constexpr std::uint8_t kAPP15 = 0xEF;
constexpr std::uint8_t kCOM = 0xFE;

std::unexpected<Error> invalid(const std::string& reason) {
  return Fail("invalid JPEG format: " + reason);
}
std::unexpected<Error> unsupported(const std::string& reason) {
  return Fail("unsupported JPEG feature: " + reason);
}

// The code of the next marker: FF, any number of FF fill bytes, the code.
// Bytes before the FF that are not part of a marker (some cameras and
// editors leave a few between segments) are passed over, and so is a
// stuffed FF 00, as libjpeg does.
Result<std::uint8_t> readMarker(Source& src) {
  for (;;) {
    auto b = src.ReadByte();
    while (b && *b != 0xFF) {
      b = src.ReadByte();
    }
    while (b && *b == 0xFF) {
      b = src.ReadByte();
    }
    if (!b || *b != 0x00) {
      return b;
    }
  }
}

// A frame header of n bytes after its length field.
Result<dimensions::Dimensions> readSOF(Source& src, std::size_t n) {
  if (n < 6) {
    return invalid("SOF has wrong length");
  }
  auto b = src.Read(n);
  if (!b) {
    return std::unexpected(b.error());
  }
  const auto& f = *b;
  if (f[0] != 8) {
    return unsupported("precision");
  }
  const std::size_t components = f[5];
  if (components != 1 && components != 3 && components != 4) {
    return unsupported("number of components");
  }
  if (n != 6 + 3 * components) {
    return invalid("SOF has wrong length");
  }
  std::array<bool, 256> seen{};
  for (std::size_t i = 0; i < components; i++) {
    const auto c = f.subspan(6 + 3 * i, 3);
    if (seen[c[0]]) {
      return invalid("repeated component identifier");
    }
    seen[c[0]] = true;
    const int h = c[1] >> 4;
    const int v = c[1] & 0x0F;
    if (h < 1 || h > 4 || v < 1 || v > 4) {
      return invalid("bad sampling factor");
    }
    if (c[2] > 3) {
      return invalid("bad Tq value");
    }
  }
  return dimensions::New(BE16(f.subspan(3)), BE16(f.subspan(1)));
}

// Quantization tables: each a Pq/Tq byte and 64 one- or two-byte values.
Status checkDQT(Source& src, std::size_t n) {
  while (n > 0) {
    auto pqtq = src.ReadByte();
    if (!pqtq) {
      return std::unexpected(pqtq.error());
    }
    n--;
    const int pq = *pqtq >> 4;
    if ((*pqtq & 0x0F) > 3) {
      return invalid("bad Tq value");
    }
    if (pq > 1) {
      return invalid("bad Pq value");
    }
    const std::size_t size = pq == 0 ? 64 : 128;
    if (n < size) {
      return invalid("DQT has wrong length");
    }
    if (auto st = src.Skip(size); !st) {
      return st;
    }
    n -= size;
  }
  return {};
}

// Huffman tables: each a Tc/Th byte, 16 code counts and the values.
Status checkDHT(Source& src, std::size_t n) {
  while (n > 0) {
    if (n < 17) {
      return invalid("DHT has wrong length");
    }
    auto b = src.Read(17);
    if (!b) {
      return std::unexpected(b.error());
    }
    n -= 17;
    if (((*b)[0] >> 4) > 1) {
      return invalid("bad Tc value");
    }
    if (((*b)[0] & 0x0F) > 3) {
      return invalid("bad Th value");
    }
    std::size_t total = 0;
    for (std::size_t i = 1; i < 17; i++) {
      total += (*b)[i];
    }
    // An empty table is of no use but does no harm; libjpeg takes it.
    if (total > 256) {
      return invalid("bad Huffman table");
    }
    if (n < total) {
      return invalid("DHT has wrong length");
    }
    if (auto st = src.Skip(total); !st) {
      return st;
    }
    n -= total;
  }
  return {};
}

}  // namespace

Result<dimensions::Dimensions> ReadJPEG(Source& src) {
  auto soi = src.Read(2);
  if (!soi) {
    return std::unexpected(soi.error());
  }
  if ((*soi)[0] != 0xFF || (*soi)[1] != kSOI) {
    return invalid("missing SOI marker");
  }

  bool jfif = false;
  std::optional<dimensions::Dimensions> size;
  for (;;) {
    auto marker = readMarker(src);
    if (!marker) {
      return std::unexpected(marker.error());
    }
    const std::uint8_t m = *marker;
    // Standalone markers carry no length.
    if (m == kTEM || (m >= kRST0 && m <= kRST7)) {
      continue;
    }
    if (m == kSOI) {
      return invalid("repeated SOI marker");
    }
    if (m == kEOI) {
      if (size) {
        return *size;
      }
      return invalid("missing SOF marker");
    }

    auto lb = src.Read(2);
    if (!lb) {
      return std::unexpected(lb.error());
    }
    const std::uint16_t length = BE16(*lb);
    if (length < 2) {
      return invalid("short segment length");
    }
    const std::size_t n = length - 2U;

    if (m == kSOS) {
      if (size) {
        return *size;
      }
      return invalid("missing SOF marker");
    }
    if (m == kSOF0 || m == kSOF1 || m == kSOF2) {
      if (size) {
        return invalid("multiple SOF markers");
      }
      auto frame = readSOF(src, n);
      if (!frame) {
        return frame;
      }
      size = *frame;
      // A JFIF file's frame header settles it; otherwise read on to the scan.
      if (jfif) {
        return *size;
      }
      continue;
    }

    Status st;
    if (m == kDQT) {
      st = checkDQT(src, n);
    } else if (m == kDHT) {
      st = checkDHT(src, n);
    } else if (m == kDRI) {
      st = n == 2 ? src.Skip(n) : invalid("DRI has wrong length");
    } else if (m == kAPP0 && !size && n >= 5) {
      auto id = src.Read(5);
      if (!id) {
        return std::unexpected(id.error());
      }
      jfif = std::memcmp(id->data(), "JFIF\0", 5) == 0;
      st = src.Skip(n - 5);
    } else if ((m >= kAPP0 && m <= kAPP15) || m == kCOM) {
      st = src.Skip(n);
    } else if (m < kSOF0) {
      st = invalid("unknown marker");
    } else {
      // Other frame types (lossless, hierarchical, arithmetic-coded) and
      // their tables, and the JPEG extensions.
      st = unsupported("unknown marker");
    }
    if (!st) {
      return std::unexpected(st.error());
    }
  }
}

}  // namespace tarvex::imageheader
