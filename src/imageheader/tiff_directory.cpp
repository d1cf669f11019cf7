/*
 * Decodes a TIFF structure's directories through a View, so the same code serves bytes in memory
 * and a file. ReadHeader yields the byte order and the first offset that ReadDirectory needs; an
 * entry found there goes to ReadValue for its raw bytes, and Unsigned turns those into numbers. A
 * View's span lasts only until its next read, so what these functions return is copied out of it.
 */
#include "imageheader/tiff_directory.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tarvex::imageheader::ifd {

const Error ErrMalformedHeader = Error::New("malformed header");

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

// Widened before multiplying: 0xFFFFFFFF values of 8 bytes would wrap in 32 bits and could pass
// for a value held inside the entry.
std::uint64_t Entry::Length() const { return std::uint64_t{count} * TypeSize(type); }

Result<std::span<const std::uint8_t>> MemoryView::ReadAt(std::uint64_t offset, std::size_t n) {
  // Compared by subtraction, since offset + n could wrap; the first test keeps the subtraction
  // from going below zero.
  if (offset > bytes_.size() || n > bytes_.size() - offset) {
    return Fail(ErrUnexpectedEOF);
  }
  return bytes_.subspan(static_cast<std::size_t>(offset), n);
}

Result<std::span<const std::uint8_t>> SourceView::ReadAt(std::uint64_t offset, std::size_t n) {
  // The end of the range must fit in 64 bits, as Source adds n to its position.
  if (offset > std::numeric_limits<std::uint64_t>::max() - n) {
    return Fail(ErrUnexpectedEOF);
  }
  source_.Seek(offset);
  return source_.Read(n);
}

Result<Header> ReadHeader(View& view) {
  auto b = view.ReadAt(0, 8);
  if (!b) {
    return std::unexpected(b.error());
  }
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
  // Taken out before the next ReadAt, which ends head's span. Being 16 bits, it bounds the body to
  // 65535 * 12 + 4 = 786424 bytes.
  const std::size_t count = Get16(order, *head);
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
    // Kept undecoded: two SHORTs fill these bytes as separate numbers, while three make them one
    // 32-bit offset.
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
  const std::uint64_t length = std::uint64_t{std::min(entry.count, limit)} * size;
  // Judged by the full count, not the limited one: three SHORTs with limit 1 need 2 bytes, yet the
  // field holds an offset because all three take 6.
  if (!entry.Outside()) {
    return std::vector<std::uint8_t>(entry.field.begin(),
                                     entry.field.begin() + static_cast<std::ptrdiff_t>(length));
  }
  if (length > std::numeric_limits<std::size_t>::max()) {
    return Fail(ErrUnexpectedEOF);
  }
  auto b = view.ReadAt(entry.Offset(order), static_cast<std::size_t>(length));
  if (!b) {
    return std::unexpected(b.error());
  }
  return std::vector<std::uint8_t>(b->begin(), b->end());
}

std::vector<std::uint32_t> Unsigned(ByteOrder order, std::uint16_t type,
                                    std::span<const std::uint8_t> raw) {
  std::vector<std::uint32_t> out;
  switch (type) {
    case TypeByte:
      out.assign(raw.begin(), raw.end());
      break;
    case TypeShort:
      // A trailing partial value is dropped: 5 bytes give two SHORTs.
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
