#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "filesystem/file.hpp"

namespace tarvex::imageheader {

// "unexpected EOF": the file ends before a structure it announces.
extern const Error ErrUnexpectedEOF;

// A forward reader over a File with a read-ahead buffer of 4096 bytes. Header
// readers take their bytes from here and never from the file directly, so a
// header costs few system calls and nothing is allocated from a length that a
// file declares before that many bytes have really been read.
class Source {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  explicit Source(filesystem::File& file) : file_(file) {}

  // Exactly n bytes, valid until the next call; ErrUnexpectedEOF when the
  // file ends first. n may exceed the buffer size.
  Result<std::span<const std::uint8_t>> Read(std::size_t n);
  // Looks at the next n bytes (n <= kBufferSize) without consuming them;
  // fewer when the file ends first.
  Result<std::span<const std::uint8_t>> Peek(std::size_t n);
  // Skips n bytes; ErrUnexpectedEOF when the file ends first. A skip that
  // goes well past the buffer seeks the file instead of reading through it
  // (it reads when the file cannot seek).
  Status Skip(std::uint64_t n);
  // One byte.
  Result<std::uint8_t> ReadByte();
  // Bytes consumed so far.
  [[nodiscard]] std::uint64_t Offset() const { return offset_; }

 private:
  // Makes at least n bytes available from pos_, as far as the file holds.
  Status fill(std::size_t n);
  // Skips n bytes (beyond what the buffer holds) by seeking the file. Empty
  // when the file cannot tell its size or position; then nothing has moved.
  std::optional<Status> seekForward(std::uint64_t n);

  filesystem::File& file_;
  std::array<std::uint8_t, kBufferSize> buffer_{};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  std::uint64_t offset_ = 0;
  std::vector<std::uint8_t> large_;  // for reads beyond the buffer, grown as bytes arrive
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
