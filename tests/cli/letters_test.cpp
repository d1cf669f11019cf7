// Letters tell a flag from a path: "-é" is a flag, "-٠" (a digit) and "-"
// followed by U+FFFD are paths.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/letters.hpp"
#include "cli/text.hpp"

namespace tarvex::cli {
namespace {

// Encodes one code point as UTF-8 in one to four bytes, chosen by its size: the first byte marks
// the length and each later one carries six bits. U+00E9 gives C3 A9, since 0xE9 >> 6 is 3 and
// 0xE9 & 0x3F is 0x29. Surrogates and values past U+10FFFF are encoded like the rest, so callers
// must keep those out where valid UTF-8 matters.
std::string utf8(char32_t r) {
  std::string s;
  if (r < 0x80) {
    s += static_cast<char>(r);
  } else if (r < 0x800) {
    s += static_cast<char>(0xC0 | (r >> 6));
    s += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    s += static_cast<char>(0xE0 | (r >> 12));
    s += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    // For U+1F600 the shifts leave 0, 0x1F, 0x18 and 0, which gives F0 9F 98 80.
    s += static_cast<char>(0xF0 | (r >> 18));
    s += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (r & 0x3F));
  }
  return s;
}

struct Case {
  char32_t r;
  const char* what;
  // Serves both tests that walk the table: it is the answer expected of IsLetter, and it decides
  // whether a dash before r makes a flag.
  bool letter;
};

const Case kCases[] = {
    // Letters of several scripts and of each letter category.
    {U'a', "Latin small a (Ll)", true},
    {U'Z', "Latin capital Z (Lu)", true},
    {0xE9, "Latin e with acute", true},
    {0xDF, "Latin sharp s", true},
    {0xAA, "feminine ordinal indicator (Lo)", true},
    {0x1C5, "D with small z with caron (Lt)", true},
    {0x2B0, "modifier letter small h (Lm)", true},
    {0x3A9, "Greek capital omega", true},
    {0x416, "Cyrillic capital zhe", true},
    {0x5D0, "Hebrew alef", true},
    {0x628, "Arabic beh", true},
    {0x905, "Devanagari a", true},
    {0xE01, "Thai ko kai", true},
    {0x30A2, "Katakana a", true},
    {0x4E2D, "CJK ideograph", true},
    {0xD55C, "Hangul syllable han", true},
    {0x10400, "Deseret capital long i", true},
    {0x20000, "CJK extension B, first", true},
    {0x323AF, "CJK extension H, last", true},
    // Digits and other numbers of several scripts.
    {U'0', "digit zero", false},
    {0x660, "Arabic-Indic digit zero", false},
    {0x6F0, "extended Arabic-Indic digit zero", false},
    {0x966, "Devanagari digit zero", false},
    {0xE50, "Thai digit zero", false},
    {0xFF10, "full-width digit zero", false},
    {0x1D7CE, "mathematical bold digit zero", false},
    {0xB2, "superscript two (No)", false},
    {0x2160, "Roman numeral one (Nl)", false},
    {0x3007, "ideographic number zero (Nl)", false},
    // Marks, punctuation, symbols, spaces.
    {0x301, "combining acute accent (Mn)", false},
    {0x903, "Devanagari sign visarga (Mc)", false},
    {U'.', "full stop", false},
    {U'_', "low line", false},
    {0xD7, "multiplication sign", false},
    {0xF7, "division sign", false},
    {0x20AC, "euro sign", false},
    {0x2603, "snowman", false},
    {0x1F600, "grinning face", false},
    {0xFFFD, "replacement character", false},
    {0xA0, "no-break space", false},
    {0x3000, "ideographic space", false},
    // Format, private use, unassigned, noncharacters, out of range.
    {0x200D, "zero width joiner (Cf)", false},
    {0xE000, "private use", false},
    {0x378, "unassigned in Greek", false},
    {0x40000, "unassigned plane 4", false},
    {0xFFFF, "noncharacter", false},
    {0x10FFFF, "last code point, noncharacter", false},
    {0x110000, "past the last code point", false},
};

TEST(LettersTest, OnlyTheLetterCategoriesAreLetters) {
  for (const Case& c : kCases) {
    EXPECT_EQ(IsLetter(c.r), c.letter) << c.what;
    // U+110000 has no UTF-8 form, so only IsLetter is asked about it.
    if (c.r <= 0x10FFFF) {
      // The x that follows is itself a letter, so a check that looked past the first code point
      // would fail on the digit and symbol rows.
      EXPECT_EQ(StartsWithLetter(utf8(c.r) + "x"), c.letter) << c.what;
    }
  }
  // Empty or malformed text counts as no letter. Reading the bytes as Latin-1 instead would fail
  // here, because FF and C3 are letters there.
  EXPECT_FALSE(StartsWithLetter(""));
  EXPECT_FALSE(StartsWithLetter("\xFF"));          // not UTF-8
  EXPECT_FALSE(StartsWithLetter("\xC3"));          // cut short
  EXPECT_FALSE(StartsWithLetter("\xED\xA0\x80"));  // a surrogate
}

// One dash and a letter is a flag; one dash and anything else is a path,
// and so is every argument after it.
TEST(LettersTest, OneDashAndALetterIsAFlagAnythingElseAPath) {
  // Help is the only flag defined and no row is the letter h, so each letter row must end as an
  // undefined flag.
  const std::vector<Flag> flags = {HelpFlag()};
  for (const Case& c : kCases) {
    const std::string arg = "-" + utf8(c.r);
    if (c.r > 0x10FFFF || TrimSpace(arg) != arg) {
      continue;  // a space ending an argument is trimmed off first
    }
    // Since -h is a defined flag, finding it among the positional arguments shows that flag
    // reading stopped, not merely that the flag was unknown.
    const std::vector<std::string> args = {arg, "-h"};
    const Parsed parsed = Parse(flags, args);
    if (c.letter) {
      ASSERT_TRUE(parsed.failure.has_value()) << c.what;
      EXPECT_EQ(parsed.failure->Message(), "flag provided but not defined: " + arg) << c.what;
    } else {
      ASSERT_FALSE(parsed.failure.has_value()) << c.what << ": " << parsed.failure->Message();
      EXPECT_EQ(parsed.context.args, args) << c.what;
    }
  }
}

// The committed table holds exactly the letters of the character database
// it was made from (scripts/unicode-letters.sh), where that file is here.
TEST(LettersTest, TheTableMatchesTheUnicodeCharacterDatabase) {
  std::ifstream in("/usr/share/unicode/UnicodeData.txt");
  if (!in) {
    GTEST_SKIP() << "no /usr/share/unicode/UnicodeData.txt (Debian's unicode-data)";
  }
  // Indexed by code point. It starts out false, so a code point the database has no entry for
  // counts as no letter.
  std::vector<bool> letter(0x110000, false);
  std::string line;
  char32_t first = 0;
  std::size_t entries = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string code;
    std::string name;
    std::string category;
    std::getline(fields, code, ';');
    std::getline(fields, name, ';');
    std::getline(fields, category, ';');
    const auto r = static_cast<char32_t>(std::stoul(code, nullptr, 16));
    ++entries;
    // Large blocks have no line per character, only a first and a last one. AC00 and D7A3 bound
    // the Hangul syllables, so that pair of lines stands for 11,172 code points. The first line is
    // only remembered; the block is filled in when its last line comes.
    if (name.ends_with(", First>")) {
      first = r;
      continue;
    }
    // On an ordinary line from equals r, and the loop below marks that single code point.
    const char32_t from = name.ends_with(", Last>") ? first : r;
    for (char32_t c = from; c <= r; ++c) {
      // The categories Lu, Ll, Lt, Lm and Lo share this first letter, and no other category has
      // it.
      letter[c] = category.starts_with("L");
    }
  }
  // An empty or cut-off file stops the test here with one clear failure, instead of being blamed
  // on the table as missing letters.
  ASSERT_GT(entries, 30000U);
  int wrong = 0;
  for (char32_t r = 0; r < 0x110000; ++r) {
    // The order of the two conditions matters: wrong goes up only on a mismatch. Every mismatch is
    // counted, but only the first ten are printed, so a table that is far off doesn't flood the
    // output.
    if (IsLetter(r) != letter[r] && ++wrong <= 10) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(r));
      ADD_FAILURE() << hex << (letter[r] ? " is a letter" : " is no letter")
                    << "; run scripts/unicode-letters.sh";
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace tarvex::cli
