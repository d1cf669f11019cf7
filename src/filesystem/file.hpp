#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/error.hpp"

namespace tarvex::filesystem {

// An open file, read at the offsets its reader asks for. Destroying it
// closes it; a failure to close is ignored.
class File {
 public:
  virtual ~File() = default;
  // Reads up to buffer.size() bytes at offset from the start; 0 means the
  // offset is at or past the end.
  virtual Result<std::size_t> ReadAt(std::int64_t offset, std::span<std::uint8_t> buffer) = 0;
};

}  // namespace tarvex::filesystem
