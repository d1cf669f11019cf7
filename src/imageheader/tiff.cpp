#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "imageheader/readers.hpp"
#include "imageheader/tiff_directory.hpp"
#include "imageheader/tiff_raw.hpp"

namespace tarvex::imageheader {

namespace {

constexpr std::uint16_t kImageWidth = 256;
constexpr std::uint16_t kImageLength = 257;
constexpr std::uint16_t kBitsPerSample = 258;
constexpr std::uint16_t kPhotometric = 262;
constexpr std::uint16_t kExtraSamples = 338;
constexpr std::uint16_t kSampleFormat = 339;

constexpr std::uint32_t kWhiteIsZero = 0;
constexpr std::uint32_t kBlackIsZero = 1;
constexpr std::uint32_t kRGB = 2;
constexpr std::uint32_t kPaletted = 3;

// Samples per pixel is a SHORT, so no list of per-sample values is longer.
constexpr std::uint32_t kMaxValues = 65535;

std::unexpected<Error> invalid(const std::string& reason) {
  return Fail("tiff: invalid format: " + reason);
}
std::unexpected<Error> unsupported(const std::string& reason) {
  return Fail("tiff: unsupported feature: " + reason);
}

// Errors of the directory reader in this reader's words; a file that ends
// early stays "unexpected EOF".
Error mapError(const Error& err) {
  if (err.Is(ifd::ErrMalformedHeader)) {
    return Error::Wrap("tiff: invalid format", err);
  }
  return err;
}

bool used(std::uint16_t tag) {
  switch (tag) {
    case kImageWidth:
    case kImageLength:
    case kBitsPerSample:
    case kPhotometric:
    case kExtraSamples:
    case kSampleFormat:
      return true;
    default:
      return false;
  }
}

std::uint32_t first(const std::map<std::uint16_t, std::vector<std::uint32_t>>& values,
                    std::uint16_t tag) {
  auto it = values.find(tag);
  return it == values.end() || it->second.empty() ? 0 : it->second.front();
}

Status checkRGB(const std::vector<std::uint32_t>& bits, std::uint32_t bpp,
                std::uint32_t extraSamples) {
  const std::uint32_t depth = bpp == 16 ? 16 : 8;
  for (auto b : bits) {
    if (b != depth) {
      return invalid("wrong number of samples for " + std::to_string(depth) + "-bit RGB");
    }
  }
  // Three samples, or a fourth that ExtraSamples names as alpha.
  if (bits.size() == 3 || (bits.size() == 4 && (extraSamples == 1 || extraSamples == 2))) {
    return {};
  }
  return invalid("wrong number of samples for RGB");
}

Result<dimensions::Dimensions> readTIFF(ifd::View& view) {
  auto header = ifd::ReadHeader(view);
  if (!header) {
    return std::unexpected(mapError(header.error()));
  }
  const auto order = header->order;
  auto dir = ifd::ReadDirectory(view, order, header->first, false);
  if (!dir) {
    return std::unexpected(mapError(dir.error()));
  }
  // A raw photo (or a file whose first directory points to a larger
  // full-resolution image) is measured at that image; the pixel-format
  // checks below are a decoder's and say nothing about sensor data.
  auto photo = raw::PhotoSize(view, *header, *dir);
  if (!photo) {
    return std::unexpected(mapError(photo.error()));
  }
  if (*photo) {
    return **photo;
  }

  std::vector<ifd::Entry> wanted;
  int prev = -1;
  for (const auto& e : dir->entries) {
    if (used(e.tag)) {
      if (e.type < ifd::TypeByte || e.type > ifd::TypeRational) {
        return unsupported("IFD entry datatype");
      }
      if (e.type != ifd::TypeByte && e.type != ifd::TypeShort && e.type != ifd::TypeLong) {
        return unsupported("data type");
      }
      // Only the first width and height count; the other lists are read whole.
      if (e.tag != kImageWidth && e.tag != kImageLength && e.count > kMaxValues) {
        return invalid("IFD data too large");
      }
      wanted.push_back(e);
    }
    if (e.tag <= prev) {
      return invalid("tags are not sorted in ascending order");
    }
    prev = e.tag;
  }

  // Values outside their entries are read in file order, so that reads of
  // nearby values fall into the same block.
  std::stable_sort(wanted.begin(), wanted.end(), [order](const ifd::Entry& a, const ifd::Entry& b) {
    std::uint64_t pa = a.Outside() ? a.Offset(order) : 0;
    std::uint64_t pb = b.Outside() ? b.Offset(order) : 0;
    return pa < pb;
  });
  std::map<std::uint16_t, std::vector<std::uint32_t>> values;
  for (const auto& e : wanted) {
    const bool firstOnly = e.tag == kImageWidth || e.tag == kImageLength;
    auto raw = ifd::ReadValue(view, order, e, firstOnly ? 1 : kMaxValues);
    if (!raw) {
      return std::unexpected(mapError(raw.error()));
    }
    values[e.tag] = ifd::Unsigned(order, e.type, *raw);
  }

  if (auto it = values.find(kSampleFormat); it != values.end()) {
    for (auto v : it->second) {
      if (v != 1) {
        return unsupported("sample format");
      }
    }
  }

  // BitsPerSample is 1 when absent.
  if (!values.contains(kBitsPerSample)) {
    values[kBitsPerSample] = {1};
  }
  const auto& bits = values[kBitsPerSample];
  const std::uint32_t bpp = first(values, kBitsPerSample);
  switch (bpp) {
    case 0:
      return invalid("BitsPerSample must not be 0");
    case 1:
    case 8:
    case 16:
      break;
    default:
      return unsupported("BitsPerSample of " + std::to_string(bpp));
  }

  switch (first(values, kPhotometric)) {
    case kRGB:
      if (auto st = checkRGB(bits, bpp, first(values, kExtraSamples)); !st) {
        return std::unexpected(st.error());
      }
      break;
    case kWhiteIsZero:
    case kBlackIsZero:
    case kPaletted:
      if (bits.size() != 1) {
        return unsupported("extra samples");
      }
      break;
    default:
      return unsupported("color model");
  }

  return dimensions::New(first(values, kImageWidth), first(values, kImageLength));
}

}  // namespace

Result<dimensions::Dimensions> ReadTIFF(Source& source) {
  ifd::SourceView view(source);
  return readTIFF(view);
}

}  // namespace tarvex::imageheader
