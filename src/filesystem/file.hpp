#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/error.hpp"

namespace tarvex::filesystem {

enum Whence : int { SeekStart = 0, SeekCurrent = 1, SeekEnd = 2 };

// An open file. Destroying it closes it; a failure to close is ignored.
class File {
 public:
  virtual ~File() = default;
  // Reads up to buffer.size() bytes; 0 means the end of the file.
  virtual Result<std::size_t> Read(std::span<std::uint8_t> buffer) = 0;
  // Reads up to buffer.size() bytes at offset from the start; 0 means the
  // offset is at or past the end.
  virtual Result<std::size_t> ReadAt(std::int64_t offset, std::span<std::uint8_t> buffer) = 0;
  // Writes all of data or fails.
  virtual Status Write(std::span<const std::uint8_t> data) = 0;
  // The new offset from the start.
  virtual Result<std::int64_t> Seek(std::int64_t offset, Whence whence) = 0;
};

}  // namespace tarvex::filesystem
