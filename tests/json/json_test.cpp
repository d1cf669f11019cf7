/*
 * Pins the exact bytes that the JSON writer appends, first for single strings and then for whole
 * objects. The string cases run through one table in which the wanted text leaves out the quotes,
 * which the loop adds. The object cases go through Compact, which starts from an empty buffer, so
 * each expected text is the complete output.
 */
#include "json/json.hpp"

#include <gtest/gtest.h>

namespace tarvex::json {
namespace {

struct EscapeCase {
  const char* name;
  std::string in;
  std::string want;  // without the surrounding quotes
};

TEST(AppendString, EscapesLikeAnHtmlSafeEncoder) {
  const std::vector<EscapeCase> cases = {
      {"plain", "photo.jpg", "photo.jpg"},
      {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
      {"named controls", "\n\r\t\b\f", "\\n\\r\\t\\b\\f"},
      {"other controls", std::string("\x00\x01\x0b\x1b\x1f", 5),
       "\\u0000\\u0001\\u000b\\u001b\\u001f"},
      {"html characters", "a&b<c>d", "a\\u0026b\\u003cc\\u003ed"},
      {"line and paragraph separators", "x\u2028y\u2029z", "x\\u2028y\\u2029z"},
      {"DEL unchanged", "a\x7f", "a\x7f"},
      {"non-ASCII unchanged", "Stra\u00dfe \u65e5\u672c \U0001F600",
       "Stra\u00dfe \u65e5\u672c \U0001F600"},
      {"valid U+FFFD unchanged", "\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"invalid byte",
       "a\xff"
       "b",
       "a\\ufffdb"},
      {"stray continuation bytes", "\x80\xbf", "\\ufffd\\ufffd"},
      {"truncated sequence, one per byte", "\xe2\x82", "\\ufffd\\ufffd"},
      {"truncated before ASCII", "\xe2\x82z", "\\ufffd\\ufffdz"},
      {"overlong form", "\xc0\xaf", "\\ufffd\\ufffd"},
      {"surrogate", "\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendString(out, c.in);
    EXPECT_EQ(out, "\"" + c.want + "\"") << c.name;
  }
}

std::string Compact(const Object& object) {
  std::string out;
  AppendObject(out, object);
  return out;
}

TEST(AppendObject, CompactWithKeysInByteOrder) {
  const Object object = {
      {"width", std::int64_t{640}},
      {"msg", std::string("a&b")},
      {"Zeta", std::int64_t{-3}},
      {"b", true},
      {"a", nullptr},
      {"\xc3\xa9", std::string("")},
      {"level", std::string("info")},
  };
  // Keys compare as unsigned bytes: Z (0x5a) comes before a (0x61), and the key that starts with
  // 0xc3 comes last.
  EXPECT_EQ(Compact(object),
            "{\"Zeta\":-3,\"a\":null,\"b\":true,\"level\":\"info\",\"msg\":\"a\\u0026b\","
            "\"width\":640,\"\xc3\xa9\":\"\"}");
  EXPECT_EQ(Compact({}), "{}");
  // The smallest value has no positive counterpart in 64 bits, so it cannot be written by negating
  // it first.
  EXPECT_EQ(Compact({{"n", std::int64_t{INT64_MIN}}}), "{\"n\":-9223372036854775808}");
}

}  // namespace
}  // namespace tarvex::json
