/*
 * Checks the reading of TIFF directories, first the two kinds of view that supply bytes and then
 * the parsing on top of them. The view tests read a known pattern at chosen offsets and demand the
 * same bytes or ErrUnexpectedEOF. The directory tests follow the order a caller needs: ReadHeader
 * gives the byte order and the first offset, ReadDirectory the entries there, ReadValue the raw
 * bytes of one entry, and Unsigned turns those into numbers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "exif/tiff_writer.hpp"
#include "imageheader/source.hpp"
#include "imageheader/tiff_directory.hpp"
#include "support/memfile.hpp"

namespace tarvex::imageheader::ifd {
namespace {

using testing::TiffWriter;
using Bytes = std::vector<std::uint8_t>;

// Bytes whose value tells their offset apart over a long stretch.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; i++) {
    // i * 7 alone repeats every 256 bytes; i / 251 shifts each repeat. Byte 0 is 0, while byte 256
    // is 1792 + 1, which is stored as 1.
    b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  }
  return b;
}

// Compares a read with the same stretch of whole. A failed ASSERT leaves this helper only, so the
// calling test goes on to its next offset.
void expectAt(View& view, std::uint64_t offset, std::size_t n, const Bytes& whole) {
  auto got = view.ReadAt(offset, n);
  ASSERT_TRUE(got.has_value()) << offset << ": " << got.error().Message();
  ASSERT_EQ(got->size(), n);
  EXPECT_TRUE(
      std::equal(got->begin(), got->end(), whole.begin() + static_cast<std::ptrdiff_t>(offset)))
      << "at " << offset;
}

TEST(MemoryView, ReadsInsideItsBytesOnly) {
  const Bytes bytes = pattern(100);
  MemoryView view(bytes);
  expectAt(view, 0, 100, bytes);
  expectAt(view, 99, 1, bytes);
  expectAt(view, 100, 0, bytes);
  // An empty read is allowed at offset 100, the end, but not at 101. The last two pairs overflow
  // if offset and length are simply added: the maximum plus 2 wraps to 1, which would look like a
  // position inside the bytes.
  for (auto [offset, n] : {std::pair<std::uint64_t, std::size_t>{99, 2},
                           {101, 0},
                           {std::numeric_limits<std::uint64_t>::max(), 2},
                           {1, std::numeric_limits<std::size_t>::max()}}) {
    auto got = view.ReadAt(offset, n);
    ASSERT_FALSE(got.has_value()) << offset;
    EXPECT_TRUE(got.error().Is(ErrUnexpectedEOF));
  }
}

// Every offset is reachable, forward or back, without moving the file's
// position.
TEST(SourceView, ReadsAnyOffsetForwardAndBack) {
  const Bytes bytes = pattern(300000);
  testing::MemFile file(bytes);
  Source source(file);
  // One view serves all the reads below, so each starts from whatever the one before left
  // buffered.
  SourceView view(source);
  expectAt(view, 0, 8, bytes);
  expectAt(view, 5000, 16, bytes);       // forward
  expectAt(view, 10, 4, bytes);          // back into the head
  expectAt(view, 65530, 20, bytes);      // across a block's end
  expectAt(view, 200000, 70000, bytes);  // far forward, longer than a block
  expectAt(view, 100000, 5000, bytes);   // back, behind what was read
  expectAt(view, 30000, 12, bytes);
  expectAt(view, 299990, 10, bytes);  // up to the end
  // The first byte exists and the second does not; a partial result must not be returned.
  auto end = view.ReadAt(299999, 2);
  ASSERT_FALSE(end.has_value());
  EXPECT_TRUE(end.error().Is(ErrUnexpectedEOF));
  // The end of this range wraps round to 2, yet it has to be refused like any other read past the
  // end.
  auto huge = view.ReadAt(std::numeric_limits<std::uint64_t>::max() - 1, 4);
  ASSERT_FALSE(huge.has_value());
  EXPECT_TRUE(huge.error().Is(ErrUnexpectedEOF));
}

TEST(ReadDirectory, ReadsEntriesInBothByteOrders) {
  for (bool little : {true, false}) {
    TiffWriter w(little);
    // The three values cover the storage cases: 2 bytes fit in the entry, 6 bytes have to lie
    // outside it, and 4 bytes just fit. The tags are out of order on purpose of the checks below,
    // which expect the entries as stored, unsorted.
    const std::vector<TiffWriter::Field> fields = {
        {0x0112, TiffWriter::kShort, {6}},
        {0x0102, TiffWriter::kShort, {8, 8, 8}},
        {0x9000, TiffWriter::kUndefined, {'0', '2', '3', '0'}},
    };
    // The next offset is only read back, not followed. Its two bytes differ, so a wrong byte order
    // would show.
    const std::uint32_t dir = w.Directory(fields, 0x1234);
    w.First(dir);
    MemoryView view(w.Get());

    auto header = ReadHeader(view);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->order, little ? ByteOrder::Little : ByteOrder::Big);
    EXPECT_EQ(header->first, dir);

    auto d = ReadDirectory(view, header->order, dir, true);
    ASSERT_TRUE(d.has_value()) << d.error().Message();
    ASSERT_EQ(d->entries.size(), 3U);
    EXPECT_EQ(d->next, 0x1234U);
    EXPECT_EQ(d->entries[0].tag, 0x0112);
    EXPECT_EQ(d->entries[0].type, TiffWriter::kShort);
    EXPECT_EQ(d->entries[0].count, 1U);
    EXPECT_FALSE(d->entries[0].Outside());
    EXPECT_TRUE(d->entries[1].Outside());

    // Raw bytes as stored: the file's byte order decides where the 6 lies.
    auto orientation = ReadValue(view, header->order, d->entries[0]);
    ASSERT_TRUE(orientation.has_value());
    EXPECT_EQ(*orientation, little ? Bytes({6, 0}) : Bytes({0, 6}));

    auto bits = ReadValue(view, header->order, d->entries[1]);
    ASSERT_TRUE(bits.has_value());
    EXPECT_EQ(Unsigned(header->order, TiffWriter::kShort, *bits),
              (std::vector<std::uint32_t>{8, 8, 8}));
    // The last argument limits the read to one of the three values.
    auto firstBits = ReadValue(view, header->order, d->entries[1], 1);
    ASSERT_TRUE(firstBits.has_value());
    EXPECT_EQ(Unsigned(header->order, TiffWriter::kShort, *firstBits),
              (std::vector<std::uint32_t>{8}));

    auto version = ReadValue(view, header->order, d->entries[2]);
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(*version, Bytes({'0', '2', '3', '0'}));
  }
}

TEST(ReadDirectory, RefusesDamage) {
  TiffWriter w(true);
  // Type 4 takes four bytes a value, so the two values of tag 258 need 8 bytes and lie outside
  // their entry.
  const std::uint32_t dir = w.Directory({{256, TiffWriter::kShort, {1}}, {258, 4, {1, 2}}});
  w.First(dir);
  Bytes cut = w.Get();
  cut.resize(cut.size() - 8 - 4);  // the next offset and the outside value gone
  MemoryView view(cut);
  // The entries themselves survive the cut, so the directory is readable as long as the next
  // offset is not asked for.
  EXPECT_TRUE(ReadDirectory(view, ByteOrder::Little, dir, false).has_value());
  auto withNext = ReadDirectory(view, ByteOrder::Little, dir, true);
  ASSERT_FALSE(withNext.has_value());
  EXPECT_TRUE(withNext.error().Is(ErrUnexpectedEOF));

  auto d = ReadDirectory(view, ByteOrder::Little, dir, false);
  auto value = ReadValue(view, ByteOrder::Little, d->entries[1]);
  ASSERT_FALSE(value.has_value());
  EXPECT_TRUE(value.error().Is(ErrUnexpectedEOF));

  // Type 99 has no known size, so the length of the value cannot be worked out.
  Entry unknown{300, 99, 1, {}};
  EXPECT_FALSE(ReadValue(view, ByteOrder::Little, unknown).has_value());

  Bytes bad = w.Get();
  // The mark becomes "IM", which is neither "II" nor "MM".
  bad[1] = 'M';
  MemoryView badView(bad);
  auto header = ReadHeader(badView);
  ASSERT_FALSE(header.has_value());
  EXPECT_TRUE(header.error().Is(ErrMalformedHeader));
}

}  // namespace
}  // namespace tarvex::imageheader::ifd
