#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "filesystem/file.hpp"

namespace tarvex::imageheader {

// "unexpected EOF": the file ends before a structure it announces.
extern const Error ErrUnexpectedEOF;

// A block of Source::kBlockSize bytes kept from one Source to the next by
// their owner (a pool worker keeps one): a file whose header lies past its
// head takes it instead of allocating 64 KiB, which the allocator would
// serve by sweeping its small free chunks together every time.
struct SpareBlock {
  std::unique_ptr<std::uint8_t[]> block;
};

// A reader over a File by positional reads. The file's first 4 KiB (its
// head) come with one read, which also serves the classification of the file;
// bytes further out come in blocks of 64 KiB read at their offset. Header
// readers take their bytes from here and never from the file directly, so a
// header costs few system calls, the file position is never moved, and
// nothing is allocated from a length that a file declares before that many
// bytes have really been read.
class Source {
 public:
  static constexpr std::size_t kHeadSize = 4096;
  static constexpr std::size_t kBlockSize = 64 * 1024;
  // The most that Peek looks at.
  static constexpr std::size_t kBufferSize = kBlockSize;

  // With shortReadEnds, a read that returns fewer bytes than asked for marks
  // the file's end (true of a regular file), which saves the read that would
  // return nothing; without it only a read of nothing does. With spare, the
  // block for bytes past the head is taken from it and given back to it
  // when the Source ends; without, it is allocated.
  explicit Source(filesystem::File& file, bool shortReadEnds = false, SpareBlock* spare = nullptr)
      : file_(file), shortReadEnds_(shortReadEnds), spare_(spare) {}
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // The file's first bytes, up to kHeadSize, read at the first call (fewer
  // when the file is shorter). A failed read is returned and tried again at
  // the next need.
  Result<std::span<const std::uint8_t>> Head();
  // Takes the file's first bytes as one read of kHeadSize bytes at offset 0
  // returned them (at most kHeadSize), in place of reading them. The bytes
  // are used where they are, not copied: they must outlive the Source.
  void SetHead(std::span<const std::uint8_t> bytes);

  // Exactly n bytes, valid until the next call; ErrUnexpectedEOF when the
  // file ends first, and then nothing is consumed. n may exceed the block
  // size.
  Result<std::span<const std::uint8_t>> Read(std::size_t n);
  // Looks at the next n bytes (at most kBufferSize) without consuming them;
  // fewer when the file ends first.
  Result<std::span<const std::uint8_t>> Peek(std::size_t n);
  // Looks at the bytes from the read position to the end of what is in
  // memory, reading the next block when nothing is; empty at the file's end.
  Result<std::span<const std::uint8_t>> PeekSome();
  // Skips n bytes; ErrUnexpectedEOF when the file ends first (then the read
  // position is the file's end). Nothing in between is read.
  Status Skip(std::uint64_t n);
  // One byte.
  Result<std::uint8_t> ReadByte();
  // The read position: bytes consumed so far, or where Seek put it.
  [[nodiscard]] std::uint64_t Offset() const { return offset_; }
  // Moves the read position to offset; nothing is read.
  void Seek(std::uint64_t offset) { offset_ = offset; }

 private:
  // The bytes in memory from offset on: in the head or in the block.
  [[nodiscard]] std::span<const std::uint8_t> inMemory(std::uint64_t offset) const;
  // Makes [at, at + need) available in memory as far as the file holds
  // it (need <= kBlockSize).
  Status load(std::uint64_t at, std::size_t need);
  Status loadHead();
  // One positional read; notes the file's end when the read shows it.
  Result<std::size_t> readAt(std::uint64_t at, std::span<std::uint8_t> into);
  [[nodiscard]] bool pastEnd(std::uint64_t at) const { return end_ && at >= *end_; }

  filesystem::File& file_;
  bool shortReadEnds_;
  SpareBlock* spare_;
  bool headLoaded_ = false;
  std::span<const std::uint8_t> head_;  // in ownHead_ or the caller's bytes
  std::array<std::uint8_t, kHeadSize> ownHead_;
  // kBlockSize once first needed, taken from the spare block where there is
  // one and given back to it when the Source ends.
  std::unique_ptr<std::uint8_t[]> block_;
  std::uint64_t blockStart_ = 0;
  std::size_t blockLength_ = 0;
  std::optional<std::uint64_t> end_;  // the file's size, once a read has shown it
  std::uint64_t offset_ = 0;
  std::vector<std::uint8_t> large_;  // for reads beyond a block, grown as bytes arrive
};

// Little- and big-endian integers from the start of a byte span (the caller
// checks the length).
inline std::uint16_t LE16(std::span<const std::uint8_t> b) {
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
inline std::uint16_t BE16(std::span<const std::uint8_t> b) {
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}
inline std::uint32_t LE32(std::span<const std::uint8_t> b) {
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
inline std::uint32_t BE32(std::span<const std::uint8_t> b) {
  return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
         (static_cast<std::uint32_t>(b[2]) << 8) | static_cast<std::uint32_t>(b[3]);
}

}  // namespace tarvex::imageheader
