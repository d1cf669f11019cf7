/*
 * Table-driven tests of the text helpers that decode UTF-8, quote a string, escape controls and
 * classify code points. Expected values are written out by hand, so a change in decoding or in the
 * printable set shows up as a failing row. Quoting and control escaping are each checked against
 * exact output bytes, malformed input included. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text/printable.hpp"
#include "common/text/quote.hpp"
#include "common/text/utf8.hpp"

namespace tarvex::text {
namespace {

// Malformed input must give U+FFFD with width 1, even where several bytes look like one sequence,
// so that a caller stepping by width meets the next byte on its own. The rows cover overlong forms
// (C1 BF would be 0x7F), values above 0x10FFFF, a cut sequence and a stray continuation byte.
TEST(DecodeRune, ValidAndInvalidSequences) {
  struct Case {
    std::string in;
    // Allowing surrogates relaxes that one rule: ED A0 80 becomes 0xD800 with width 3, while the
    // overlong C0 80 is still refused.
    Surrogates surrogates;
    char32_t value;
    std::size_t width;
    bool valid;
  };
  const auto strict = Surrogates::Invalid;
  const std::vector<Case> cases = {
      {"a", strict, U'a', 1, true},
      {"\xc3\xa9", strict, 0xE9, 2, true},
      {"\xe2\x80\xa8", strict, 0x2028, 3, true},
      {"\xf0\x9f\x98\x80", strict, 0x1F600, 4, true},
      {"\xf4\x8f\xbf\xbf", strict, 0x10FFFF, 4, true},
      {"\xc1\xbf", strict, 0xFFFD, 1, false},
      {"\xe0\x9f\xbf", strict, 0xFFFD, 1, false},
      {"\xf0\x8f\xbf\xbf", strict, 0xFFFD, 1, false},
      {"\xf5\x80\x80\x80", strict, 0xFFFD, 1, false},
      {"\xf0\x9f\x98", strict, 0xFFFD, 1, false},
      {"\x80", strict, 0xFFFD, 1, false},
      {"\xed\xa0\x80", strict, 0xFFFD, 1, false},
      // A lone surrogate, as a Windows file name may hold one.
      {"\xed\xa0\x80", Surrogates::Allowed, 0xD800, 3, true},
      {"\xed\xbf\xbf", Surrogates::Allowed, 0xDFFF, 3, true},
      {"\xc0\x80", Surrogates::Allowed, 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    const Rune r = DecodeRune(c.in, c.surrogates);
    EXPECT_EQ(r.value, c.value) << c.in;
    EXPECT_EQ(r.width, c.width) << c.in;
    EXPECT_EQ(r.valid, c.valid) << c.in;
  }
}

// One rule for every quoted text of the program: flag values in usage
// errors, the configuration's version, log field values, numbers a video
// tool printed, a GIF's version bytes and a character of the install answer.
TEST(Quote, OneRuleForEveryQuotedText) {
  const struct {
    const char* what;
    // A std::string with an explicit length carries rows holding a NUL; built from a bare literal,
    // it would end there. Some literals are split because a hex escape takes every hex digit that
    // follows: "\xa0" and "0" joined would read as \xa00.
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "photo.jpg", R"("photo.jpg")"},
      {"empty", "", R"("")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"C escapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other C0 controls and DEL", std::string("\x00\x1b\x1f\x7f", 4), R"("\x00\x1b\x1f\x7f")"},
      {"C1 control", "\xc2\x85", R"("\u0085")"},
      {"no-break space and soft hyphen",
       "1\xc2\xa0"
       "0\xc2\xad",
       R"("1\u00a00\u00ad")"},
      {"unassigned U+0378 in a flag value",
       "a\xcd\xb8"
       "b",
       R"("a\u0378b")"},
      {"format characters", "\xd8\x80\xdb\x9d\xe2\x80\x8b", R"("\u0600\u06dd\u200b")"},
      {"U+0890", "\xe0\xa2\x90", R"("\u0890")"},
      {"above the BMP", "\xf0\x91\x82\xbd\xf0\x9d\x85\xb3", R"("\U000110bd\U0001d173")"},
      {"letters and symbols unchanged",
       "Stra\xc3\x9f"
       "e \xe6\x97\xa5 \xf0\x9f\x98\x80",
       "\"Stra\xc3\x9f"
       "e \xe6\x97\xa5 \xf0\x9f\x98\x80\""},
      {"a tool's number with a minus and blanks", " -12 \r", R"(" -12 \r")"},
      {"GIF version bytes", std::string("GIF8\x00\xff", 6), R"("GIF8\x00\xff")"},
      {"bytes that are not UTF-8", "\xe2\x82z\xed\xa0\x80", R"("\xe2\x82z\xed\xa0\x80")"},
      {"an answer's Ctrl-Z", "\x1a", R"("\x1a")"},
      {"an answer's accented letter", "\xc3\xa9", "\"\xc3\xa9\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << c.what;
    // Starting from "x" shows that the text is added after what the string already holds, not
    // written over it.
    std::string appended = "x";
    AppendQuoted(appended, c.in);
    EXPECT_EQ(appended, "x" + c.want) << c.what;
  }
}

// The escaping of every message that shows a path or a name: controls only,
// each as Quote writes it, and no quotes around.
TEST(AppendControlsEscaped, EscapesOnlyControls) {
  // Whether a byte from 80 to 9F is escaped depends on its place. In E2 82 z the sequence is cut,
  // so 82 counts as a raw control and becomes \x82 while E2 stays; in E6 97 A5 the byte 97 belongs
  // to a valid character and stays.
  const struct {
    const char* what;
    std::string in;
    std::string want;
  } cases[] = {
      {"plain ASCII", "photo_640x480.jpg", "photo_640x480.jpg"},
      {"empty", "", ""},
      {"C0 controls and DEL", "a\nb\x1b[2J\x7f", R"(a\nb\x1b[2J\x7f)"},
      {"NUL", std::string("a\0b", 3), R"(a\x00b)"},
      {"C1 control encoded", "\xc2\x9b\xc2\x85", R"(\u009b\u0085)"},
      {"8-bit CSI byte",
       "x\x9b"
       "2J.png",
       R"(x\x9b2J.png)"},
      {"lowest and highest raw C1 bytes", "\x80\x9f", R"(\x80\x9f)"},
      {"raw C1 byte after a cut sequence", "\xe2\x82z", "\xe2\\x82z"},
      {"raw bytes above C1 stay", "\xa0\xff\xc3", "\xa0\xff\xc3"},
      {"continuation bytes of valid characters stay", "\xe6\x97\xa5 \xc3\x9f \xf0\x9f\x98\x80",
       "\xe6\x97\xa5 \xc3\x9f \xf0\x9f\x98\x80"},
      {"quotes, backslashes, spaces and other non-printables stay",
       "\"quoted\" \\ \xc2\xa0 \xcd\xb8", "\"quoted\" \\ \xc2\xa0 \xcd\xb8"},
      {"an error text with a path", "open /pics/\x9b\n.png: permission denied",
       R"(open /pics/\x9b\n.png: permission denied)"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    AppendControlsEscaped(out, c.in);
    EXPECT_EQ(out, "x" + c.want) << c.what;
  }
}

TEST(IsPrint, FollowsTheUnicodeCategories) {
  // The plain space is printable although U+00A0 below is not; U+0610, a combining mark, counts as
  // printable too.
  for (char32_t r : {U' ', U'~', U'\u00a1', U'\u00e9', U'\u0610', U'\U0001F600'}) {
    EXPECT_TRUE(IsPrint(r)) << static_cast<std::uint32_t>(r);
  }
  // The last value lies one past the highest code point, 0x10FFFF. It needs the cast because no
  // character literal can name it.
  for (char32_t r : {U'\0', U'\x7f', U'\u0085', U'\u00a0', U'\u0378', U'\u2028', U'\U000E0001',
                     static_cast<char32_t>(0x110000)}) {
    // The cast to an integer makes a failure print the code point as a number.
    EXPECT_FALSE(IsPrint(r)) << static_cast<std::uint32_t>(r);
  }
}

}  // namespace
}  // namespace tarvex::text
