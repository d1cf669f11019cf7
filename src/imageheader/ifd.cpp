/*
 * Decodes the header, directories and entry values of a TIFF-style file through a View that serves
 * bytes by absolute offset. ReadHeader gives the byte order and the first directory's offset,
 * ReadDirectory turns an offset into entries, ReadValue fetches an entry's bytes and Unsigned
 * converts them to integers. MemoryView answers from a span; SourceView answers from a
 * forward-only source, keeping the head for reuse and seeking in the file only when a read goes
 * back past what it kept.
 */
#include "imageheader/ifd.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tarvex::imageheader::ifd {

const Error ErrMalformedHeader = Error::New("malformed header");
const Error ErrBehind = Error::New("data behind the read position");

// Zero marks an unknown type; ReadValue refuses such an entry, and Length() comes out as 0 for it.
std::size_t TypeSize(std::uint16_t type) {
  switch (type) {
    case TypeByte:
    case TypeASCII:
    case TypeSByte:
    case TypeUndefined:
      return 1;
    case TypeShort:
    case TypeSShort:
      return 2;
    case TypeLong:
    case TypeSLong:
    case TypeFloat:
    case TypeIFD:
      return 4;
    case TypeRational:
    case TypeSRational:
    case TypeDouble:
      return 8;
    default:
      return 0;
  }
}

std::uint16_t Get16(ByteOrder order, std::span<const std::uint8_t> b) {
  return order == ByteOrder::Little ? LE16(b) : BE16(b);
}

std::uint32_t Get32(ByteOrder order, std::span<const std::uint8_t> b) {
  return order == ByteOrder::Little ? LE32(b) : BE32(b);
}

// Widened before the multiply: 0x20000000 doubles take 2^32 bytes, which would wrap to 0 in 32
// bits.
std::uint64_t Entry::Length() const { return std::uint64_t{count} * TypeSize(type); }

Result<std::span<const std::uint8_t>> MemoryView::ReadAt(std::uint64_t offset, std::size_t n) {
  // Subtracting instead of adding offset and n keeps a huge offset from wrapping. With 10 bytes,
  // offset 8 and n 4, 4 exceeds the 2 left and the read fails.
  if (offset > bytes_.size() || n > bytes_.size() - offset) {
    return Fail(ErrUnexpectedEOF);
  }
  return bytes_.subspan(static_cast<std::size_t>(offset), n);
}

// The returned span points into kept_ or buf_, so it holds only until the next ReadAt.
Result<std::span<const std::uint8_t>> SourceView::ReadAt(std::uint64_t offset, std::size_t n) {
  if (seeking_) {
    return readFromFile(offset, n);
  }
  if (offset > std::numeric_limits<std::uint64_t>::max() - n) {
    return Fail(ErrUnexpectedEOF);
  }
  const std::uint64_t end = offset + n;
  if (end <= kept_.size()) {
    return std::span<const std::uint8_t>(kept_).subspan(static_cast<std::size_t>(offset), n);
  }
  std::uint64_t cur = source_.Offset();
  // Equal sizes mean that all bytes consumed so far are in kept_. Once a read passes bytes without
  // keeping them, the two differ for good and the head stops growing, since a later append would
  // leave a gap.
  if (kept_.size() == cur && cur < kKeep) {
    // Extend the kept head as far as this read needs, up to its limit.
    auto got = source_.Read(static_cast<std::size_t>(std::min<std::uint64_t>(end, kKeep) - cur));
    if (!got) {
      return std::unexpected(got.error());
    }
    kept_.insert(kept_.end(), got->begin(), got->end());
    cur = kept_.size();
    if (end <= cur) {
      return std::span<const std::uint8_t>(kept_).subspan(static_cast<std::size_t>(offset), n);
    }
  }
  // Bytes skipped here are gone from source_; returning to them takes a seek.
  if (offset >= cur) {
    if (auto st = source_.Skip(offset - cur); !st) {
      return std::unexpected(st.error());
    }
    auto got = source_.Read(n);
    if (!got) {
      return std::unexpected(got.error());
    }
    buf_.assign(got->begin(), got->end());
    return std::span<const std::uint8_t>(buf_);
  }
  if (kept_.size() == cur) {
    // Starts in the kept head and runs on into what comes next.
    buf_.assign(kept_.begin() + static_cast<std::ptrdiff_t>(offset), kept_.end());
    auto got = source_.Read(static_cast<std::size_t>(end - cur));
    if (!got) {
      return std::unexpected(got.error());
    }
    buf_.insert(buf_.end(), got->begin(), got->end());
    return std::span<const std::uint8_t>(buf_);
  }
  if (file_ == nullptr) {
    return Fail(ErrBehind);
  }
  // One-way switch: from here on each read seeks in file_, even for offsets inside kept_, and
  // source_ is not used again.
  seeking_ = true;
  return readFromFile(offset, n);
}

Result<std::span<const std::uint8_t>> SourceView::readFromFile(std::uint64_t offset,
                                                               std::size_t n) {
  // Seek takes a signed offset, so a larger value would turn negative in the cast.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Fail(ErrUnexpectedEOF);
  }
  if (auto pos = file_->Seek(static_cast<std::int64_t>(offset), filesystem::SeekStart); !pos) {
    return std::unexpected(pos.error());
  }
  // Grows only as the file really delivers bytes.
  buf_.clear();
  std::array<std::uint8_t, Source::kBufferSize> chunk{};
  // A read may deliver less than asked, so the loop goes on until n bytes are in; zero bytes means
  // the file ended early. A false, huge n therefore costs no more memory than the file has data.
  while (buf_.size() < n) {
    std::size_t want = std::min(chunk.size(), n - buf_.size());
    auto got = file_->Read(std::span(chunk.data(), want));
    if (!got) {
      return std::unexpected(got.error());
    }
    if (*got == 0) {
      return Fail(ErrUnexpectedEOF);
    }
    buf_.insert(buf_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*got));
  }
  return std::span<const std::uint8_t>(buf_);
}

Result<Header> ReadHeader(View& view) {
  auto b = view.ReadAt(0, 8);
  if (!b) {
    return std::unexpected(b.error());
  }
  // The number 42 is stored in the file's own byte order, so both the letters and its position
  // must agree.
  static constexpr std::uint8_t kLittle[4] = {'I', 'I', 42, 0};
  static constexpr std::uint8_t kBig[4] = {'M', 'M', 0, 42};
  Header h;
  if (std::memcmp(b->data(), kLittle, 4) == 0) {
    h.order = ByteOrder::Little;
  } else if (std::memcmp(b->data(), kBig, 4) == 0) {
    h.order = ByteOrder::Big;
  } else {
    return Fail(ErrMalformedHeader);
  }
  h.first = Get32(h.order, b->subspan(4));
  return h;
}

Result<Directory> ReadDirectory(View& view, ByteOrder order, std::uint64_t offset, bool withNext) {
  auto head = view.ReadAt(offset, 2);
  if (!head) {
    return std::unexpected(head.error());
  }
  // Decoded before the next ReadAt, which may overwrite the bytes behind head.
  const std::size_t count = Get16(order, *head);
  // The whole table is read at once, so a truncated directory fails rather than giving some of its
  // entries. Two entries with a next offset take 28 bytes, the offset being at 24.
  auto body = view.ReadAt(offset + 2, count * 12 + (withNext ? 4 : 0));
  if (!body) {
    return std::unexpected(body.error());
  }
  Directory dir;
  dir.entries.reserve(count);
  for (std::size_t i = 0; i < count; i++) {
    auto e = body->subspan(i * 12, 12);
    Entry entry;
    entry.tag = Get16(order, e);
    entry.type = Get16(order, e.subspan(2));
    entry.count = Get32(order, e.subspan(4));
    // Kept as raw bytes, because they hold either the value itself or its offset, depending on
    // type and count.
    std::copy_n(e.begin() + 8, 4, entry.field.begin());
    dir.entries.push_back(entry);
  }
  if (withNext) {
    dir.next = Get32(order, body->subspan(count * 12));
  }
  return dir;
}

Result<std::vector<std::uint8_t>> ReadValue(View& view, ByteOrder order, const Entry& entry,
                                            std::uint32_t limit) {
  const std::size_t size = TypeSize(entry.type);
  if (size == 0) {
    return Fail("IFD entry datatype");
  }
  // limit caps the elements fetched, so a false count can't force a large read; a longer value is
  // cut without an error. A count of 1000 shorts with limit 3 gives 6 bytes.
  const std::uint64_t length = std::uint64_t{std::min(entry.count, limit)} * size;
  // Decided by the entry's full count, not the limited one: a value cut to a few bytes still lies
  // at its offset.
  if (!entry.Outside()) {
    return std::vector<std::uint8_t>(entry.field.begin(),
                                     entry.field.begin() + static_cast<std::ptrdiff_t>(length));
  }
  // Can be true only where size_t is narrower than 64 bits.
  if (length > std::numeric_limits<std::size_t>::max()) {
    return Fail(ErrUnexpectedEOF);
  }
  auto b = view.ReadAt(entry.Offset(order), static_cast<std::size_t>(length));
  if (!b) {
    return std::unexpected(b.error());
  }
  return std::vector<std::uint8_t>(b->begin(), b->end());
}

// Types other than these unsigned ones give an empty result, not an error. An incomplete last
// element is dropped: 5 bytes of shorts give two values.
std::vector<std::uint32_t> Unsigned(ByteOrder order, std::uint16_t type,
                                    std::span<const std::uint8_t> raw) {
  std::vector<std::uint32_t> out;
  switch (type) {
    case TypeByte:
      out.assign(raw.begin(), raw.end());
      break;
    case TypeShort:
      for (std::size_t i = 0; i + 2 <= raw.size(); i += 2) {
        out.push_back(Get16(order, raw.subspan(i)));
      }
      break;
    case TypeLong:
    case TypeIFD:
      for (std::size_t i = 0; i + 4 <= raw.size(); i += 4) {
        out.push_back(Get32(order, raw.subspan(i)));
      }
      break;
    default:
      break;
  }
  return out;
}

}  // namespace tarvex::imageheader::ifd
