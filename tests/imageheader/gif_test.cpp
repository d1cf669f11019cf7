/*
 * Checks ReadGIF against headers assembled by gif(): the size must come from the logical screen
 * descriptor, and a file that ends early must say which part was being read. Several rows of
 * cases() pin down how an unknown version is quoted in the error message. The prefix test then
 * cuts one valid file at each length, so the switch from one message to the next is tested to the
 * byte.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imageheader/reader_cases.hpp"
#include "imageheader/readers.hpp"

namespace tarvex::imageheader {
namespace {

// Version, logical screen descriptor and, when flags announce one, a global
// colour table of tableBytes bytes.
Bytes gif(std::string version, std::uint16_t w, std::uint16_t h, std::uint8_t flags = 0,
          std::size_t tableBytes = 0) {
  // The version is copied without a length check; it needs six bytes, or the width would not start
  // at byte 6.
  Bytes out(version.begin(), version.end());
  out.insert(out.end(),
             {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
              static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8), flags, 0, 0});
  // The table length is independent of flags, which lets a case announce a table and supply too
  // little of it.
  out.insert(out.end(), tableBytes, 0x33);
  return out;
}

Bytes withImage(Bytes b) {
  // The frame is 1x1, so a reader that took its size from the image instead of the screen
  // descriptor would fail the rows that use it.
  b.insert(b.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B});
  return b;
}

std::vector<ReaderCase> cases() {
  // The low three bits n of the flags announce 3 * 2^(n+1) table bytes: 0x81 gives 12, 0xF7 gives
  // 768, and 0x82 gives 24 where the row supplies 23. The version with a zero byte passes its
  // length explicitly, since the literal would otherwise end at the zero. Some literals are split
  // because a following "a" or "F" would be read as part of the hex escape.
  return {
      {"GIF89a", withImage(gif("GIF89a", 300, 200)), 300, 200, ""},
      {"GIF87a with a global colour table", withImage(gif("GIF87a", 0x1234, 0xFEDC, 0x81, 12)),
       0x1234, 0xFEDC, ""},
      {"largest colour table", gif("GIF89a", 1, 2, 0xF7, 768), 1, 2, ""},
      {"header only", gif("GIF89a", 5, 6), 5, 6, ""},
      {"unknown version", gif("GIF88a", 1, 1), 0, 0, "gif: can't recognize format \"GIF88a\""},
      {"version with a zero byte", gif(std::string("GIF8\0a", 6), 1, 1), 0, 0,
       "gif: can't recognize format \"GIF8\\x00a\""},
      {"version with a high byte",
       gif("GIF8\xFF"
           "a",
           1, 1),
       0, 0, "gif: can't recognize format \"GIF8\\xffa\""},
      {"version with a quote", gif("GIF8\"a", 1, 1), 0, 0,
       "gif: can't recognize format \"GIF8\\\"a\""},
      {"version with a backslash", gif("GIF8\\a", 1, 1), 0, 0,
       "gif: can't recognize format \"GIF8\\\\a\""},
      {"version with a newline", gif("GIF8\na", 1, 1), 0, 0,
       "gif: can't recognize format \"GIF8\\na\""},
      {"version with DEL and a tab", gif("GI\x7F\t9a", 1, 1), 0, 0,
       "gif: can't recognize format \"GI\\x7f\\t9a\""},
      {"version with UTF-8",
       gif("G\xC3\xA9"
           "F8a",
           1, 1),
       0, 0,
       "gif: can't recognize format \"G\xC3\xA9"
       "F8a\""},
      {"version with a C1 control",
       gif("G\xC2\x80"
           "F8a",
           1, 1),
       0, 0, "gif: can't recognize format \"G\\u0080F8a\""},
      {"version with a no-break space",
       gif("G\xC2\xA0"
           "F8a",
           1, 1),
       0, 0, "gif: can't recognize format \"G\\u00a0F8a\""},
      {"version with a cut UTF-8 sequence", gif("GIF8a\xE2", 1, 1), 0, 0,
       "gif: can't recognize format \"GIF8a\\xe2\""},
      {"twelve bytes", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0}, 0, 0,
       "gif: reading header: unexpected EOF"},
      {"colour table cut short", gif("GIF89a", 10, 10, 0x82, 23), 0, 0,
       "gif: reading color table: unexpected EOF"},
      {"colour table announced, absent", gif("GIF89a", 10, 10, 0x80), 0, 0,
       "gif: reading color table: unexpected EOF"},
  };
}

TEST(GIF, Cases) { RunReaderCases(ReadGIF, cases()); }

TEST(GIF, EveryPrefixGivesASizeOrAnError) {
  const Bytes b = gif("GIF89a", 640, 480, 0x81, 12);
  for (std::size_t n = 0; n <= b.size(); n++) {
    auto got = ReadBytes(ReadGIF, Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)));
    // Six version bytes and seven of screen descriptor make 13; from there on the 12 table bytes
    // are what is missing, up to the full 25.
    if (n < 13) {
      ASSERT_FALSE(got) << n;
      EXPECT_EQ(got.error().Message(), "gif: reading header: unexpected EOF") << n;
    } else if (n < b.size()) {
      ASSERT_FALSE(got) << n;
      EXPECT_EQ(got.error().Message(), "gif: reading color table: unexpected EOF") << n;
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->GetWidth(), 640);
    }
  }
}

}  // namespace
}  // namespace tarvex::imageheader
