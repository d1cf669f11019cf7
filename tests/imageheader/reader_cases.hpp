#pragma once

// The table runner of the header readers' tests: a case is a whole file's
// bytes and either the size the reader must give or the exact text of its
// refusal.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "dimensions/dimensions.hpp"
#include "imageheader/source.hpp"
#include "support/memfile.hpp"

namespace tarvex::imageheader {

using Bytes = std::vector<std::uint8_t>;

// One of ReadBMP, ReadGIF, ReadJPEG, ReadPNG, ReadPSD, ReadTIFF, ReadWEBP.
using Reader = Result<dimensions::Dimensions> (*)(Source&);

struct ReaderCase {
  std::string name;
  Bytes bytes;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::string error;  // empty when the size is expected
};

// Reads bytes as a file from its first byte.
inline Result<dimensions::Dimensions> ReadBytes(Reader reader, const Bytes& bytes) {
  testing::MemFile file(bytes);
  Source source(file);
  return reader(source);
}

// The outcome of one case, each failure naming it: its size, or its refusal
// with that exact text.
inline void ExpectReaderCase(Reader reader, const ReaderCase& c) {
  auto got = ReadBytes(reader, c.bytes);
  if (c.error.empty()) {
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(got->GetWidth(), c.width) << c.name;
    EXPECT_EQ(got->GetHeight(), c.height) << c.name;
  } else {
    ASSERT_FALSE(got) << c.name << ": measured " << got->GetWidth() << "x" << got->GetHeight();
    EXPECT_EQ(got.error().Message(), c.error) << c.name;
  }
}

// Every case of the table, each reported on its own.
inline void RunReaderCases(Reader reader, const std::vector<ReaderCase>& cases) {
  for (const ReaderCase& c : cases) {
    ExpectReaderCase(reader, c);
  }
}

}  // namespace tarvex::imageheader
