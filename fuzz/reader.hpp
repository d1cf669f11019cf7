#pragma once

// One fuzz target per header reader: the input is a whole file, read through
// the reader's Source from its first byte.

#include <cstddef>
#include <cstdint>

#include "imageheader/readers.hpp"
#include "imageheader/source.hpp"
#include "support/memfile.hpp"

namespace tarvex::fuzz {

template <typename Reader>
int RunReader(const std::uint8_t* data, std::size_t size, Reader reader) {
  testing::MemFile file(data, size);
  imageheader::Source source(file);
  auto size_read = reader(source);
  if (size_read && (size_read->GetWidth() < 0 || size_read->GetHeight() < 0)) {
    __builtin_trap();  // a reader must never give a negative size
  }
  return 0;
}

}  // namespace tarvex::fuzz
