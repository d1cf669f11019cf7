#include "imageheader/source.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/memfile.hpp"

namespace tarvex::imageheader {
namespace {

using testing::MemFile;

// Byte i holds i mod 251, so every offset is recognisable.
std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; i++) {
    bytes[i] = static_cast<std::uint8_t>(i % 251);
  }
  return bytes;
}

std::uint8_t at(std::size_t i) { return static_cast<std::uint8_t>(i % 251); }

// A file that delivers its bytes a few at a time and then fails.
class FlakyFile : public filesystem::File {
 public:
  FlakyFile(std::size_t good, std::size_t chunk) : good_(good), chunk_(chunk) {}
  Result<std::size_t> ReadAt(std::int64_t offset, std::span<std::uint8_t> buffer) override {
    const auto from = static_cast<std::size_t>(offset);
    if (from >= good_) {
      return Fail("read /x: input/output error");
    }
    std::size_t n = std::min({buffer.size(), chunk_, good_ - from});
    for (std::size_t i = 0; i < n; i++) {
      buffer[i] = at(from + i);
    }
    return n;
  }

 private:
  std::size_t good_;
  std::size_t chunk_;
};

TEST(Source, ReadsAcrossTheBufferBoundary) {
  MemFile file(counting(10000));
  Source source(file);
  auto first = source.Read(4090);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)[4089], at(4089));
  auto across = source.Read(10);
  ASSERT_TRUE(across);
  for (std::size_t i = 0; i < 10; i++) {
    EXPECT_EQ((*across)[i], at(4090 + i)) << i;
  }
  EXPECT_EQ(source.Offset(), 4100U);
  // Longer than the buffer: assembled from several fills.
  auto big = source.Read(5000);
  ASSERT_TRUE(big);
  ASSERT_EQ(big->size(), 5000U);
  for (std::size_t i = 0; i < 5000; i++) {
    ASSERT_EQ((*big)[i], at(4100 + i)) << i;
  }
  auto byte = source.ReadByte();
  ASSERT_TRUE(byte);
  EXPECT_EQ(*byte, at(9100));
  EXPECT_EQ(source.Offset(), 9101U);
}

TEST(Source, ReadsFromAFileThatDeliversLittleAtATime) {
  FlakyFile file(6000, 7);
  Source source(file);
  auto b = source.Read(4096);
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)[4095], at(4095));
  auto c = source.Read(1000);
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)[999], at(5095));
}

TEST(Source, PeekDoesNotConsume) {
  MemFile file(counting(100));
  Source source(file);
  auto peek = source.Peek(15);
  ASSERT_TRUE(peek);
  ASSERT_EQ(peek->size(), 15U);
  EXPECT_EQ(source.Offset(), 0U);
  auto read = source.Read(15);
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)[14], at(14));
  // Near the end a peek gives what is left, and no error.
  ASSERT_TRUE(source.Skip(80));
  peek = source.Peek(15);
  ASSERT_TRUE(peek);
  EXPECT_EQ(peek->size(), 5U);
  EXPECT_EQ((*peek)[0], at(95));
  // A peek larger than the buffer gives at most the buffer.
  MemFile large(counting(3 * Source::kBufferSize));
  Source whole(large);
  peek = whole.Peek(2 * Source::kBufferSize);
  ASSERT_TRUE(peek);
  EXPECT_EQ(peek->size(), Source::kBufferSize);
}

TEST(Source, EndOfFile) {
  MemFile file(counting(5));
  Source source(file);
  auto read = source.Read(10);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), ErrUnexpectedEOF);
  EXPECT_EQ(read.error().Message(), "unexpected EOF");
  // Nothing was consumed by the failed read.
  auto five = source.Read(5);
  ASSERT_TRUE(five);
  auto byte = source.ReadByte();
  ASSERT_FALSE(byte);
  EXPECT_EQ(byte.error(), ErrUnexpectedEOF);

  MemFile empty(std::vector<std::uint8_t>{});
  Source none(empty);
  auto peek = none.Peek(4);
  ASSERT_TRUE(peek);
  EXPECT_TRUE(peek->empty());
  EXPECT_EQ(none.Read(6000).error(), ErrUnexpectedEOF);
}

TEST(Source, SkipsWithinAndPastTheBuffer) {
  MemFile file(counting(100000));
  Source source(file);
  ASSERT_TRUE(source.Skip(10));
  ASSERT_TRUE(source.Skip(5000));  // reads through one refill
  auto b = source.ReadByte();
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, at(5010));
  const int reads = file.Reads();
  // Far ahead: one read where the skip lands, which the next read uses.
  ASSERT_TRUE(source.Skip(80000));
  EXPECT_EQ(file.Reads(), reads + 1);
  b = source.ReadByte();
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, at(85011));
  EXPECT_EQ(source.Offset(), 85012U);
  EXPECT_EQ(file.Reads(), reads + 1);
  EXPECT_LT(file.Position(), 85011U + Source::kBlockSize);
}

TEST(Source, SkipPastTheEnd) {
  for (std::uint64_t n : {std::uint64_t{101}, std::uint64_t{50000}, ~std::uint64_t{0}}) {
    MemFile file(counting(100));
    Source source(file);
    ASSERT_TRUE(source.Skip(3));
    auto st = source.Skip(n);
    ASSERT_FALSE(st) << n;
    EXPECT_EQ(st.error(), ErrUnexpectedEOF) << n;
    EXPECT_EQ(source.ReadByte().error(), ErrUnexpectedEOF) << n;
  }
  // A skip to exactly the end succeeds, by reading or by seeking.
  for (std::size_t size : {std::size_t{100}, std::size_t{20000}}) {
    MemFile file(counting(size));
    Source source(file);
    ASSERT_TRUE(source.Peek(1));
    ASSERT_TRUE(source.Skip(size)) << size;
    EXPECT_EQ(source.ReadByte().error(), ErrUnexpectedEOF);
  }
}

TEST(Source, SkipsByReadingWhenTheFileCannotSeek) {
  FlakyFile file(30000, 1000);
  Source source(file);
  ASSERT_TRUE(source.Skip(20000));
  auto b = source.ReadByte();
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, at(20000));
}

TEST(Source, PassesReadErrorsThrough) {
  FlakyFile file(5000, 4096);
  Source source(file);
  ASSERT_TRUE(source.Read(4096));
  auto read = source.Read(1000);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Message(), "read /x: input/output error");
  FlakyFile early(0, 1);
  Source other(early);
  EXPECT_EQ(other.Peek(15).error().Message(), "read /x: input/output error");
  FlakyFile skipping(100, 100);
  Source third(skipping);
  EXPECT_EQ(third.Skip(50000).error().Message(), "read /x: input/output error");
}

// The head is read once, with one read of kHeadSize; what lies beyond it is
// read at its offset in blocks, forward or back, and the head still serves.
TEST(Source, HeadOnceThenBlocksAtTheirOffsets) {
  MemFile file(counting(300000));
  Source source(file);
  auto head = source.Head();
  ASSERT_TRUE(head);
  ASSERT_EQ(head->size(), Source::kHeadSize);
  EXPECT_EQ(file.Reads(), 1);
  EXPECT_EQ(file.Position(), Source::kHeadSize);

  struct Case {
    std::uint64_t offset;
    std::size_t n;
    int reads;  // reads of the file so far
  };
  const Case cases[] = {
      {10, 100, 1},        // in the head
      {4000, 200, 2},      // across the head's end: a block from 4000
      {60000, 100, 2},     // in that block
      {200000, 16, 3},     // far out
      {200100, 70000, 4},  // longer than a block, from what is held on
      {3000, 10, 4},       // back in the head
      {5000, 10, 5},       // back out of it: read again
  };
  for (const Case& c : cases) {
    source.Seek(c.offset);
    auto got = source.Read(c.n);
    ASSERT_TRUE(got) << c.offset;
    ASSERT_EQ(got->size(), c.n);
    for (std::size_t i = 0; i < c.n; i += 97) {
      ASSERT_EQ((*got)[i], at(c.offset + i)) << c.offset << "+" << i;
    }
    EXPECT_EQ(source.Offset(), c.offset + c.n);
    EXPECT_EQ(file.Reads(), c.reads) << c.offset;
  }
}

// A short read marks the end only when the Source is told so: then a file
// shorter than its head costs one read, however it is looked at.
TEST(Source, ShortReadEndsTheFileWhenToldSo) {
  for (bool shortReadEnds : {true, false}) {
    MemFile file(counting(1000));
    Source source(file, shortReadEnds);
    ASSERT_TRUE(source.Head());
    EXPECT_EQ(source.Read(2000).error(), ErrUnexpectedEOF);
    EXPECT_EQ(source.Skip(1001).error(), ErrUnexpectedEOF);
    source.Seek(0);
    ASSERT_TRUE(source.Skip(1000));
    auto rest = source.PeekSome();
    ASSERT_TRUE(rest);
    EXPECT_TRUE(rest->empty());
    if (shortReadEnds) {
      EXPECT_EQ(file.Reads(), 1);
    } else {
      EXPECT_GT(file.Reads(), 1);  // a read of nothing was needed to find the end
    }
  }
}

TEST(Source, ByteOrderHelpers) {
  const std::vector<std::uint8_t> b{0x01, 0x02, 0x03, 0xF4};
  EXPECT_EQ(LE16(b), 0x0201);
  EXPECT_EQ(BE16(b), 0x0102);
  EXPECT_EQ(LE32(b), 0xF4030201U);
  EXPECT_EQ(BE32(b), 0x010203F4U);
}

}  // namespace
}  // namespace tarvex::imageheader
