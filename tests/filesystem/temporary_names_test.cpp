/*
 * Checks that the maker of temporary names and their recogniser agree. The first test feeds names
 * built by TemporaryName to IsTemporaryName and pins two results in full; the second gives the
 * recogniser handwritten names, many of them one step outside the accepted shape. A change to the
 * lead, the length kept, the digits or the ending must therefore be made on both sides.
 */
#include "filesystem/temporary_names.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tarvex::filesystem {
namespace {

// Every name the copies make, on either system, is known for one.
TEST(TemporaryNamesTest, EveryNameMadeIsKnown) {
  // Longer than either lead keeps, so the name is recognised only if the base is cut before the
  // digits are added.
  const std::string longBase(300, 'n');
  struct Case {
    char lead;
    std::size_t keep;
  };
  const Case leads[] = {{kTemporaryLeadPosix, kTemporaryKeepPosix},
                        {kTemporaryLeadWindows, kTemporaryKeepWindows}};
  const std::string bases[] = {"f1_64x48.png", "a", "photo", "x.0123456789abcdef0.tarvex-tmp",
                               "ü ñ.jpg",      "",  longBase};
  // Zero still adds one counter digit and all ones adds sixteen, so the digit run spans 17 to 32.
  const std::uint64_t numbers[] = {0, 1, 0xf, 0xdeadbeef, ~std::uint64_t{0}};
  for (const Case& c : leads) {
    for (const std::string& base : bases) {
      for (std::uint64_t random : numbers) {
        for (std::uint64_t counter : numbers) {
          const std::string name = TemporaryName(c.lead, base, c.keep, random, counter);
          EXPECT_TRUE(IsTemporaryName(name)) << name;
        }
      }
    }
  }
  EXPECT_EQ(TemporaryName('.', "f1_64x48.png", 128, 0x0123456789abcdef, 0),
            ".f1_64x48.png.0123456789abcdef0.tarvex-tmp");
  // The random number is padded to 16 digits and the counter is not: 1 gives 0000000000000001,
  // then 0x2a adds 2a, 18 digits in all.
  EXPECT_EQ(TemporaryName('~', "f1_64x48.png", 100, 1, 0x2a),
            "~f1_64x48.png.00000000000000012a.tarvex-tmp");
}

// Names that only look like one stay the user's files.
TEST(TemporaryNamesTest, NamesOfOtherShapesAreNot) {
  // Exactly at the limit for the leads '.' and '~' respectively; one more n in the cases below
  // tips each name over.
  const std::string kept128(128, 'n');
  const std::string kept100(100, 'n');
  const struct {
    std::string name;
    bool temporary;
  } cases[] = {
      {".f1_64x48.png.0123456789abcdef0.tarvex-tmp", true},
      {"~f1_64x48.png.0123456789abcdef0.tarvex-tmp", true},
      {"..0123456789abcdef0.tarvex-tmp", true},
      {".a.0123456789abcdef0123456789abcdef.tarvex-tmp", true},  // 32 digits
      {"." + kept128 + ".0123456789abcdef0.tarvex-tmp", true},
      {"~" + kept100 + ".0123456789abcdef0.tarvex-tmp", true},
      {"." + kept128 + "n.0123456789abcdef0.tarvex-tmp", false},  // more than is kept
      {"~" + kept100 + "n.0123456789abcdef0.tarvex-tmp", false},
      {"photo.tarvex-tmp", false},
      {".tarvex-tmp", false},
      {"..tarvex-tmp", false},
      {".x.tarvex-tmp", false},
      {"f1.png.0123456789abcdef0.tarvex-tmp", false},                   // no lead
      {"_f1.png.0123456789abcdef0.tarvex-tmp", false},                  // another lead
      {".f1.png.0123456789abcdef.tarvex-tmp", false},                   // 16 digits: no counter
      {".f1.png.0123456789abcdef0123456789abcdef0.tarvex-tmp", false},  // 33 digits
      {".f1.png.0123456789ABCDEF0.tarvex-tmp", false},                  // upper case
      {".f1.png.0123456789abcdeg0.tarvex-tmp", false},                  // not hex
      {".f1.png0123456789abcdef0.tarvex-tmp", false},                   // no dot before the digits
      {".0123456789abcdef0.tarvex-tmp", false},                         // no dot at all
      {".f1.png.0123456789abcdef0.tarvex-tmp.png", false},
      {".f1.png.0123456789abcdef0.tarvex-tmpx", false},
      {".f1.png.0123456789abcdef0.TARVEX-TMP", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsTemporaryName(c.name), c.temporary) << c.name;
  }
}

}  // namespace
}  // namespace tarvex::filesystem
