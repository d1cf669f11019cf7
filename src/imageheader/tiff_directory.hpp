#pragma once

// The imageheader package's public TIFF directory reader: the image file
// directory (IFD) of a TIFF structure, with the byte-order header, the
// directories and their entries, and the value bytes an entry points to. One
// reader for the TIFF header reader (over the file) and the exif package's
// decoder (over an APP1 segment held in memory).

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "filesystem/file.hpp"
#include "imageheader/source.hpp"

namespace tarvex::imageheader::ifd {

// "malformed header": neither II*\0 nor MM\0*.
extern const Error ErrMalformedHeader;

enum class ByteOrder { Little, Big };

// Field types of TIFF 6.0.
enum Type : std::uint16_t {
  TypeByte = 1,
  TypeASCII = 2,
  TypeShort = 3,
  TypeLong = 4,
  TypeRational = 5,
  TypeSByte = 6,
  TypeUndefined = 7,
  TypeSShort = 8,
  TypeSLong = 9,
  TypeSRational = 10,
  TypeFloat = 11,
  TypeDouble = 12,
  TypeIFD = 13,  // a LONG that points to a directory (TIFF technical note 1)
};

// Bytes per value of a field type; 0 for a type this reader does not know.
std::size_t TypeSize(std::uint16_t type);

std::uint16_t Get16(ByteOrder order, std::span<const std::uint8_t> b);
std::uint32_t Get32(ByteOrder order, std::span<const std::uint8_t> b);

// Random access to the bytes of a TIFF structure; offsets count from the
// structure's first byte (the II or MM).
class View {
 public:
  virtual ~View() = default;
  // Exactly n bytes at offset, valid until the next call; ErrUnexpectedEOF
  // when the structure ends first.
  virtual Result<std::span<const std::uint8_t>> ReadAt(std::uint64_t offset, std::size_t n) = 0;
};

// Over bytes held in memory.
class MemoryView : public View {
 public:
  explicit MemoryView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  Result<std::span<const std::uint8_t>> ReadAt(std::uint64_t offset, std::size_t n) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// Over a Source whose offsets count from the structure's first byte: every
// read goes to its offset, forward or back.
class SourceView : public View {
 public:
  explicit SourceView(Source& source) : source_(source) {}
  Result<std::span<const std::uint8_t>> ReadAt(std::uint64_t offset, std::size_t n) override;

 private:
  Source& source_;
};

struct Header {
  ByteOrder order = ByteOrder::Little;
  std::uint32_t first = 0;  // offset of the first directory
};

// The eight bytes at offset 0: ErrMalformedHeader unless II*\0 or MM\0*.
Result<Header> ReadHeader(View& view);

struct Entry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::array<std::uint8_t, 4> field{};  // the value itself, or its offset

  // count × TypeSize(type); 0 for an unknown type.
  [[nodiscard]] std::uint64_t Length() const;
  // Whether the value lies outside the entry, at an offset.
  [[nodiscard]] bool Outside() const { return Length() > 4; }
  [[nodiscard]] std::uint32_t Offset(ByteOrder order) const { return Get32(order, field); }
};

struct Directory {
  std::vector<Entry> entries;  // in file order
  std::uint32_t next = 0;      // offset of the next directory, 0 at the end of the chain
};

// The directory at offset: its entry count, the entries and, withNext, the
// offset of the next directory that follows them.
Result<Directory> ReadDirectory(View& view, ByteOrder order, std::uint64_t offset, bool withNext);

// The raw value bytes of an entry as the file stores them (count × type size,
// from inside the entry or from its offset), or of only its first limit
// values. Fails for a type of unknown size.
Result<std::vector<std::uint8_t>> ReadValue(
    View& view, ByteOrder order, const Entry& entry,
    std::uint32_t limit = std::numeric_limits<std::uint32_t>::max());

// The values of a BYTE, SHORT or LONG entry as unsigned numbers.
std::vector<std::uint32_t> Unsigned(ByteOrder order, std::uint16_t type,
                                    std::span<const std::uint8_t> raw);

}  // namespace tarvex::imageheader::ifd
