/*
 * Checks the conversion between UTF-8 bytes and wide strings, mostly by narrowing what Widen
 * returns and comparing bytes. Valid text and, where wchar_t is two bytes, lone surrogates come
 * back unchanged; malformed bytes do not. Expectations that depend on the width of wchar_t are
 * chosen at compile time.
 */
#include "common/text/wide.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvex::text {
namespace {

TEST(UtfTest, RoundTripsUtf8) {
  for (const char* text : {"", "plain.jpg", "héllo wörld", "日本語の写真.png", "emoji 😀 file",
                           "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80"
                           "\xf4\x8f\xbf\xbf"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Narrow(Widen(text)), text);
  }
}

TEST(UtfTest, WidensToCodeUnits) {
  const std::wstring wide = Widen("a\xc3\xa9\xf0\x9f\x98\x80");
  if constexpr (sizeof(wchar_t) == 2) {
    // U+1F600 needs a pair: less 0x10000 it is 0xF600, whose top ten bits give 0xD83D and low ten
    // 0xDE00.
    EXPECT_EQ(wide, (std::wstring{L'a', wchar_t(0xE9), wchar_t(0xD83D), wchar_t(0xDE00)}));
  } else {
    EXPECT_EQ(wide, (std::wstring{L'a', wchar_t(0xE9), wchar_t(0x1F600)}));
  }
}

TEST(UtfTest, MalformedBytesBecomeReplacementCharacters) {
  struct Case {
    const char* bytes;
    const char* narrowed;
  };
  // Each rejected byte yields its own U+FFFD, so the cut sequence e2 82 gives two and the x after
  // it survives.
  const Case cases[] = {
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xc3", "\xef\xbf\xbd"},                                                  // cut short
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                                  // overlong
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // too large
      {"\xe2\x82"
       "x",
       "\xef\xbf\xbd\xef\xbf\xbd"
       "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Narrow(Widen(c.bytes)), c.narrowed);
  }
}

TEST(UtfTest, LoneSurrogatesRoundTrip) {
  if constexpr (sizeof(wchar_t) != 2) {
    GTEST_SKIP() << "UTF-16 only";
  } else {
    const std::wstring lone{L'x', wchar_t(0xD800), L'y', wchar_t(0xDC01)};
    const std::string narrow = Narrow(lone);
    // A lone surrogate is written as a plain three-byte sequence, 0xD800 as ed a0 80.
    EXPECT_EQ(narrow, "x\xed\xa0\x80y\xed\xb0\x81");
    EXPECT_EQ(Widen(narrow), lone);
  }
}

}  // namespace
}  // namespace tarvex::text
