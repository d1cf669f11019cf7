// A raw byte 0x80 to 0x9F that is not part of a UTF-8 character is a C1
// control to a terminal that reads 8-bit controls (0x9B starts a sequence as
// ESC [ does): in a text line it is escaped wherever a name or a path shows,
// in the message of an info line, in an error's text and in the fields.
// POSIX only: names there may hold any byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "e2e/run_helpers.hpp"

namespace tarvex::e2e {
namespace {

using testing::TempDir;

bool holdsRawC1(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 && byte <= 0x9F;
  });
}

TEST(EscapingE2eTest, RawC1BytesOfNamesAndPathsAreEscapedInTextLines) {
  struct Case {
    const char* what;
    std::string name;     // of a file made in the folder
    std::string missing;  // a path given that does not exist
    std::string outShows;
    std::string errShows;
  };
  const Case cases[] = {
      {"8-bit CSI",
       "x\x9b"
       "2J.png",
       "gone\x9b", "[x\\x9b2J.png]", "gone\\x9b: no such file"},
      {"lowest and highest", "\x80\x9f.png", "\x85gone", "[\\x80\\x9f.png]",
       "\\x85gone: no such file"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.WriteFile(c.name, Png(8, 4));
    testing::ProgramResult result = testing::RunTarvex({"list", dir.Path(), dir.Join(c.missing)});
    EXPECT_EQ(result.status, 0) << c.what;
    EXPECT_NE(result.out.find(c.outShows), std::string::npos) << c.what << ": " << result.out;
    EXPECT_NE(result.err.find(c.errShows), std::string::npos) << c.what << ": " << result.err;
    EXPECT_FALSE(holdsRawC1(result.out)) << c.what;
    EXPECT_FALSE(holdsRawC1(result.err)) << c.what;
  }
}

}  // namespace
}  // namespace tarvex::e2e
