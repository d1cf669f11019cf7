#include "exif/exif.hpp"

#include <cstring>
#include <set>
#include <span>

#include "exif/names.hpp"
#include "imageheader/source.hpp"
#include "imageheader/tiff_directory.hpp"

namespace tarvex::exif {

namespace ifd = imageheader::ifd;

namespace {

// More image directories than a JPEG's EXIF block has any use for.
constexpr std::size_t kMaxDirectories = 32;

std::unexpected<Error> fail(const std::string& reason) { return Fail("exif: " + reason); }
std::unexpected<Error> wrap(const Error& err) { return std::unexpected(Error::Wrap("exif", err)); }

// Moves the source past the first FF E1 byte pair; fails at the file's end.
// Whole blocks go by with one memchr for each FF they hold.
Status findAPP1(imageheader::Source& src) {
  bool afterFF = false;  // the byte before the current chunk was FF
  for (;;) {
    auto chunk = src.PeekSome();
    if (!chunk) {
      return std::unexpected(chunk.error());
    }
    const std::uint8_t* p = chunk->data();
    const std::size_t n = chunk->size();
    if (n == 0) {
      return fail("no APP1 segment");
    }
    if (afterFF && p[0] == 0xE1) {
      return src.Skip(1);
    }
    for (std::size_t i = 0; i < n;) {
      const void* ff = std::memchr(p + i, 0xFF, n - i);
      if (ff == nullptr) {
        break;
      }
      const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - p);
      if (at + 1 < n && p[at + 1] == 0xE1) {
        return src.Skip(at + 2);
      }
      i = at + 1;
    }
    afterFF = p[n - 1] == 0xFF;
    if (auto st = src.Skip(n); !st) {
      return st;
    }
  }
}

// Decodes the TIFF structure of an EXIF block.
class Decoder {
 public:
  explicit Decoder(std::span<const std::uint8_t> tiff) : view_(tiff) {}

  Result<Tags> Run() {
    auto header = ifd::ReadHeader(view_);
    if (!header) {
      return wrap(header.error());
    }
    order_ = header->order;

    // The chain of image directories; the first describes the primary image.
    std::map<std::uint16_t, Tag> primary;
    std::set<std::uint32_t> seen;
    for (std::uint32_t offset = header->first; offset != 0;) {
      if (!seen.insert(offset).second) {
        return fail("loop in the directory chain");
      }
      if (seen.size() > kMaxDirectories) {
        return fail("too many image directories");
      }
      const bool first = seen.size() == 1;
      auto dir = load(offset, true, first ? &primary : nullptr);
      if (!dir) {
        return std::unexpected(dir.error());
      }
      offset = dir->next;
    }
    if (seen.empty()) {
      return fail("no image directory");
    }
    name(Directory::Primary, primary);

    // The sub-directories that the primary directory points to, and the
    // interoperability directory inside the Exif one.
    std::map<std::uint16_t, Tag> exif;
    if (auto st = subDirectory(primary, kExifPointer, Directory::Exif, &exif); !st) {
      return std::unexpected(st.error());
    }
    if (auto st = subDirectory(primary, kGPSPointer, Directory::GPS, nullptr); !st) {
      return std::unexpected(st.error());
    }
    if (auto st = subDirectory(exif, kInteropPointer, Directory::Interop, nullptr); !st) {
      return std::unexpected(st.error());
    }
    return tags_;
  }

 private:
  // Reads the directory at offset and all its values; keeps its tags in out.
  Result<ifd::Directory> load(std::uint64_t offset, bool withNext,
                              std::map<std::uint16_t, Tag>* out) {
    auto dir = ifd::ReadDirectory(view_, order_, offset, withNext);
    if (!dir) {
      return wrap(dir.error());
    }
    for (const auto& e : dir->entries) {
      if (ifd::TypeSize(e.type) == 0) {
        continue;  // a type of unknown size: its value cannot be located
      }
      auto raw = ifd::ReadValue(view_, order_, e);
      if (!raw) {
        return wrap(raw.error());
      }
      if (out != nullptr) {
        out->emplace(e.tag, Tag{e.tag, e.type, e.count, std::move(*raw)});
      }
    }
    return dir;
  }

  // Follows the pointer tag of parent, when present, to a directory of kind.
  Status subDirectory(const std::map<std::uint16_t, Tag>& parent, std::uint16_t pointer,
                      Directory kind, std::map<std::uint16_t, Tag>* keep) {
    auto it = parent.find(pointer);
    if (it == parent.end()) {
      return {};
    }
    const Tag& p = it->second;
    auto values = ifd::Unsigned(order_, p.type, p.raw);
    if (p.count != 1 || values.size() != 1 || values[0] == 0) {
      return fail("bad sub-directory pointer");
    }
    std::map<std::uint16_t, Tag> tags;
    auto dir = load(values[0], false, &tags);
    if (!dir) {
      return std::unexpected(dir.error());
    }
    name(kind, tags);
    if (keep != nullptr) {
      *keep = std::move(tags);
    }
    return {};
  }

  void name(Directory kind, const std::map<std::uint16_t, Tag>& tags) {
    for (const auto& [id, tag] : tags) {
      if (auto n = TagName(kind, id); !n.empty()) {
        tags_.byName.emplace(std::string(n), tag);
      }
    }
  }

  ifd::MemoryView view_;
  ifd::ByteOrder order_ = ifd::ByteOrder::Little;
  Tags tags_;
};

}  // namespace

std::optional<Tag> Tags::Get(const std::string& name) const {
  auto it = byName.find(name);
  if (it == byName.end()) {
    return std::nullopt;
  }
  return it->second;
}

Result<Tags> Decode(filesystem::File& file) {
  imageheader::Source src(file);
  return Decode(src);
}

Result<Tags> Decode(imageheader::Source& src) {
  if (auto st = findAPP1(src); !st) {
    return std::unexpected(st.error());
  }
  auto lb = src.Read(2);
  if (!lb) {
    return wrap(lb.error());
  }
  const std::uint16_t length = imageheader::BE16(*lb);
  if (length < 2) {
    return fail("short APP1 segment");
  }
  // At most 65533 bytes, and only as many as the file delivers.
  auto seg = src.Read(length - 2U);
  if (!seg) {
    return wrap(seg.error());
  }
  // The segment stays where the source holds it: nothing reads the source
  // while it is decoded.
  const std::span<const std::uint8_t> segment = *seg;
  static constexpr std::uint8_t kExifId[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (segment.size() < sizeof kExifId ||
      std::memcmp(segment.data(), kExifId, sizeof kExifId) != 0) {
    return fail("APP1 segment is not EXIF");
  }
  Decoder decoder{segment.subspan(sizeof kExifId)};
  return decoder.Run();
}

}  // namespace tarvex::exif
