#include "imageheader/tiff_raw.hpp"

#include <algorithm>
#include <cstring>
#include <set>

namespace tarvex::imageheader::raw {

namespace {

constexpr std::uint16_t kNewSubfileType = 254;
constexpr std::uint16_t kImageWidth = 256;
constexpr std::uint16_t kImageLength = 257;
constexpr std::uint16_t kPhotometric = 262;
constexpr std::uint16_t kSubIFDs = 330;
constexpr std::uint16_t kExifIFD = 34665;
constexpr std::uint16_t kPixelXDimension = 40962;
constexpr std::uint16_t kPixelYDimension = 40963;
constexpr std::uint16_t kDNGVersion = 50706;

// NewSubfileType bit 0: a reduced-resolution version of another image.
constexpr std::uint32_t kReduced = 1;
// PhotometricInterpretation of sensor data (TIFF/EP, DNG).
constexpr std::uint32_t kCFA = 32803;
constexpr std::uint32_t kLinearRaw = 34892;

// Bounds on what a file can make the walk visit: directories in all, SubIFD
// offsets taken from one directory, and levels of SubIFDs below the top.
// Cameras write a handful of each; a loop of directories ends at the first
// offset seen twice.
constexpr std::size_t kMaxDirectories = 32;
constexpr std::uint32_t kMaxSubIFDs = 16;
constexpr int kMaxDepth = 4;

const ifd::Entry* find(const ifd::Directory& dir, std::uint16_t tag) {
  auto it = std::ranges::find_if(dir.entries, [tag](const ifd::Entry& e) { return e.tag == tag; });
  return it == dir.entries.end() ? nullptr : &*it;
}

bool isNumber(const ifd::Entry& e) {
  return e.type == ifd::TypeByte || e.type == ifd::TypeShort || e.type == ifd::TypeLong ||
         e.type == ifd::TypeIFD;
}

// The first limit values of a numeric entry; none for an absent entry or
// one of another type.
Result<std::vector<std::uint32_t>> values(ifd::View& view, ifd::ByteOrder order,
                                          const ifd::Directory& dir, std::uint16_t tag,
                                          std::uint32_t limit = 1) {
  const ifd::Entry* e = find(dir, tag);
  if (e == nullptr || !isNumber(*e) || e->count == 0) {
    return std::vector<std::uint32_t>{};
  }
  auto raw = ifd::ReadValue(view, order, *e, limit);
  if (!raw) {
    return std::unexpected(raw.error());
  }
  return ifd::Unsigned(order, e->type, *raw);
}

Result<std::uint32_t> first(ifd::View& view, ifd::ByteOrder order, const ifd::Directory& dir,
                            std::uint16_t tag) {
  auto v = values(view, order, dir, tag);
  if (!v) {
    return std::unexpected(v.error());
  }
  return v->empty() ? 0 : v->front();
}

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;  // NewSubfileType 0 (absent counts as 0)

  [[nodiscard]] std::uint64_t Area() const { return std::uint64_t{width} * height; }
};

Result<Image> describe(ifd::View& view, ifd::ByteOrder order, const ifd::Directory& dir) {
  Image img;
  auto w = first(view, order, dir, kImageWidth);
  auto h = first(view, order, dir, kImageLength);
  auto type = first(view, order, dir, kNewSubfileType);
  if (!w || !h || !type) {
    return std::unexpected(!w ? w.error() : !h ? h.error() : type.error());
  }
  img.width = *w;
  img.height = *h;
  img.primary = *type == 0;
  return img;
}

// Visits directories from the first one down its SubIFDs and, withChain,
// along the chain of directories after it, and keeps the largest primary
// image and the largest of all.
class Walk {
 public:
  Walk(ifd::View& view, ifd::ByteOrder order) : view_(view), order_(order) {}

  // The directory at offset and the SubIFDs below it. A SubIFD that cannot
  // be read is an error: the directory says it is there.
  Status Visit(std::uint64_t offset, const ifd::Directory& dir, int depth) {
    seen_.insert(offset);
    auto img = describe(view_, order_, dir);
    if (!img) {
      return std::unexpected(img.error());
    }
    consider(*img, depth == 0 && offset == firstOffset_);
    if (depth >= kMaxDepth) {
      return {};
    }
    auto subs = values(view_, order_, dir, kSubIFDs, kMaxSubIFDs);
    if (!subs) {
      return std::unexpected(subs.error());
    }
    for (std::uint32_t sub : *subs) {
      if (seen_.size() >= kMaxDirectories || seen_.contains(sub)) {
        continue;
      }
      auto child = ifd::ReadDirectory(view_, order_, sub, false);
      if (!child) {
        return std::unexpected(child.error());
      }
      if (auto st = Visit(sub, *child, depth + 1); !st) {
        return st;
      }
    }
    return {};
  }

  // The directories chained after the first one at offset. A link that
  // cannot be read ends the chain: some writers leave a stray offset there.
  Status Chain(std::uint64_t offset, std::size_t entries) {
    auto link = view_.ReadAt(offset + 2 + 12 * std::uint64_t{entries}, 4);
    std::uint64_t next = link ? ifd::Get32(order_, *link) : 0;
    while (next != 0 && seen_.size() < kMaxDirectories && !seen_.contains(next)) {
      auto dir = ifd::ReadDirectory(view_, order_, next, true);
      if (!dir) {
        return {};
      }
      if (auto st = Visit(next, *dir, 0); !st) {
        return st;
      }
      next = dir->next;
    }
    return {};
  }

  void First(std::uint64_t offset) { firstOffset_ = offset; }
  [[nodiscard]] const std::optional<Image>& BestPrimary() const { return primary_; }
  [[nodiscard]] bool BestIsFirst() const { return primaryIsFirst_; }
  [[nodiscard]] const std::optional<Image>& Largest() const { return largest_; }

 private:
  void consider(const Image& img, bool isFirst) {
    if (img.Area() == 0) {
      return;
    }
    if (!largest_ || img.Area() > largest_->Area()) {
      largest_ = img;
    }
    if (img.primary && (!primary_ || img.Area() > primary_->Area())) {
      primary_ = img;
      primaryIsFirst_ = isFirst;
    }
  }

  ifd::View& view_;
  ifd::ByteOrder order_;
  std::set<std::uint64_t> seen_;
  std::uint64_t firstOffset_ = 0;
  std::optional<Image> primary_;
  bool primaryIsFirst_ = false;
  std::optional<Image> largest_;
};

// CR2 writes "CR" right after the TIFF header.
bool isCR2(ifd::View& view) {
  auto b = view.ReadAt(8, 2);
  return b && std::memcmp(b->data(), "CR", 2) == 0;
}

// The camera's size in the Exif directory (CR2); nothing where it is absent
// or cannot be read.
std::optional<Image> exifSize(ifd::View& view, ifd::ByteOrder order, const ifd::Directory& first) {
  auto at = raw::first(view, order, first, kExifIFD);
  if (!at || *at == 0) {
    return std::nullopt;
  }
  auto exif = ifd::ReadDirectory(view, order, *at, false);
  if (!exif) {
    return std::nullopt;
  }
  auto w = raw::first(view, order, *exif, kPixelXDimension);
  auto h = raw::first(view, order, *exif, kPixelYDimension);
  if (!w || !h || *w == 0 || *h == 0) {
    return std::nullopt;
  }
  return Image{*w, *h, true};
}

dimensions::Dimensions size(const Image& img) { return dimensions::New(img.width, img.height); }

}  // namespace

Result<std::optional<dimensions::Dimensions>> PhotoSize(ifd::View& view, const ifd::Header& header,
                                                        const ifd::Directory& first) {
  const auto order = header.order;
  // Tags the first directory holds in the entry itself: reading them costs
  // nothing beyond the directory.
  auto inside = [&](std::uint16_t tag) -> std::uint32_t {
    const ifd::Entry* e = find(first, tag);
    if (e == nullptr || !isNumber(*e) || e->count != 1) {
      return 0;
    }
    return ifd::Unsigned(order, e->type, e->field).front();
  };
  const std::uint32_t photometric = inside(kPhotometric);
  const bool cr2 = isCR2(view);
  const bool rawKind = cr2 || (inside(kNewSubfileType) & kReduced) != 0 ||
                       find(first, kDNGVersion) != nullptr || photometric == kCFA ||
                       photometric == kLinearRaw;
  const bool hasSubIFDs = find(first, kSubIFDs) != nullptr;
  if (!rawKind && !hasSubIFDs) {
    return std::nullopt;
  }

  Walk walk(view, order);
  walk.First(header.first);
  auto visited = walk.Visit(header.first, first, 0);
  if (!rawKind) {
    // A plain TIFF with SubIFDs: only a larger full-resolution image there
    // replaces the first directory, and a SubIFD that cannot be read leaves
    // the file to the TIFF reader as it is.
    if (!visited || !walk.BestPrimary() || walk.BestIsFirst()) {
      return std::nullopt;
    }
    auto firstImage = describe(view, order, first);
    if (!firstImage || walk.BestPrimary()->Area() <= firstImage->Area()) {
      return std::nullopt;
    }
    return size(*walk.BestPrimary());
  }
  if (!visited) {
    return std::unexpected(visited.error());
  }
  if (cr2) {
    if (auto exif = exifSize(view, order, first)) {
      return size(*exif);
    }
  }
  if (auto st = walk.Chain(header.first, first.entries.size()); !st) {
    return std::unexpected(st.error());
  }
  if (walk.BestPrimary()) {
    return size(*walk.BestPrimary());
  }
  if (walk.Largest()) {
    return size(*walk.Largest());
  }
  auto firstImage = describe(view, order, first);
  if (!firstImage) {
    return std::unexpected(firstImage.error());
  }
  return size(*firstImage);
}

}  // namespace tarvex::imageheader::raw
