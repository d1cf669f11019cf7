/*
 * Tests two steps of ANSI colour handling: cutting text into runs and escape sequences, and
 * turning a colour code into console attribute bits. The splitting cases go through describe,
 * which flattens the segments into one string, so order, kinds and parameters are compared
 * together. The attribute cases call ApplySgr directly with the current attributes, the initial
 * ones and a code.
 */
#include "console/ansi.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvex::console {
namespace {

// A compact picture of the segments: text runs as they are, colour
// sequences as {n;m}, other sequences as <ctl>.
std::string describe(std::string_view text) {
  std::string out;
  for (const Segment& s : SplitAnsi(text)) {
    switch (s.kind) {
      case Segment::Kind::Text:
        out += "'" + std::string(s.text) + "'";
        break;
      case Segment::Kind::Colour: {
        out += "{";
        // The sequence \x1b[1;33m prints as {1;33}; a bare \x1b[m has no parameters and prints as
        // {}.
        for (std::size_t i = 0; i < s.params.size(); ++i) {
          out += (i > 0 ? ";" : "") + std::to_string(s.params[i]);
        }
        out += "}";
        break;
      }
      case Segment::Kind::Control:
        out += "<ctl>";
        break;
    }
  }
  return out;
}

TEST(SplitAnsi, SplitsTextRunsAndSequences) {
  // A title sequence may end in BEL or in ESC and a backslash; either way the whole title goes
  // into one control segment.
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"plain text\n", "'plain text\n'"},
      {"[T] \x1b[36mINFO \x1b[0m [a.jpg] \x1b[36mwidth\x1b[0m=640\n",
       "'[T] '{36}'INFO '{0}' [a.jpg] '{36}'width'{0}'=640\n'"},
      {"\x1b[31mERROR\x1b[0m", "{31}'ERROR'{0}"},
      {"\x1b[m\x1b[1;33m", "{}{1;33}"},
      {"a\x1b[2Kb\x1b[10;5Hc", "'a'<ctl>'b'<ctl>'c'"},
      {"\x1b]0;title\x07x", "<ctl>'x'"},
      {"\x1b]0;title\x1b\\x", "<ctl>'x'"},
      // Escapes that start no complete sequence stay in the text.
      {"a\x1b", "'a\x1b'"},
      {"a\x1b[31", "'a\x1b[31'"},
      {"a\x1bXb", "'a\x1bXb'"},
      {"\xc3\xa9\x1b[33m\xe6\x97\xa5", "'\xc3\xa9'{33}'\xe6\x97\xa5'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(c.in), c.want) << c.in;
  }
}

TEST(ApplySgr, ColoursAtNormalIntensityKeepingTheBackground) {
  constexpr std::uint16_t kBlueBackground = 0x0010;
  // Code 0 restores this whole value, background included: 0x00E4 becomes 0x0017.
  constexpr std::uint16_t initial = kBlueBackground | 0x0007;  // light grey on blue
  // In these rows a code such as 31 replaces the foreground and drops its intensity, 91 sets the
  // intensity, and 1 leaves red as it is. None of the three touches the 0x0010 background.
  const struct {
    std::uint16_t current;
    int code;
    std::uint16_t want;
  } cases[] = {
      {initial, 31, kBlueBackground | kForegroundRed},
      {initial, 33, kBlueBackground | kForegroundRed | kForegroundGreen},
      {initial, 36, kBlueBackground | kForegroundGreen | kForegroundBlue},
      {initial, 37, kBlueBackground | kForegroundRed | kForegroundGreen | kForegroundBlue},
      // A bright foreground loses its intensity.
      {kBlueBackground | 0x000C, 31, kBlueBackground | kForegroundRed},
      {kBlueBackground | kForegroundRed, 0, initial},
      {0x00E4, 0, initial},
      {kBlueBackground | kForegroundRed, 39, initial},
      {initial, 91, kBlueBackground | kForegroundRed | kForegroundIntensity},
      {kBlueBackground | kForegroundRed, 1, kBlueBackground | kForegroundRed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApplySgr(c.current, initial, c.code), c.want) << c.code;
  }
}

}  // namespace
}  // namespace tarvex::console
