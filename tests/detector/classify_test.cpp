/*
 * Checks the content-type table by running its accept tests over sample file heads. Cases pairs
 * each head with the full set of types that take it and with the expected video answer; the tests
 * then walk that list to check acceptance, short heads and the single answer of Match. Accepting
 * shows every overlap between types, while Match must settle it. A type added to the table needs a
 * case here, or the search for dead patterns fails.
 */
#include "detector/classify.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "detector/fixtures.hpp"

namespace tarvex::detector {
namespace {

using testing::fixtures::Bytes;

// A classification head: the given bytes at the start, zeros up to 261.
Bytes HeadOf(std::string_view bytes, std::size_t size = kHeadSize) {
  // The head keeps its full size whatever is passed: shorter text is padded with zeros, longer
  // text is cut.
  Bytes head(size, 0);
  std::copy_n(bytes.begin(), std::min(bytes.size(), size), head.begin());
  return head;
}

// A literal's bytes, embedded zero bytes included.
template <std::size_t N>
Bytes HeadOf(const char (&literal)[N], std::size_t size = kHeadSize) {
  // N counts the closing zero byte, so "GIF" has N = 4 and passes three bytes.
  return HeadOf(std::string_view(literal, N - 1), size);
}

// Runs every test instead of stopping at the first hit; the set makes the result independent of
// table order.
std::set<std::string> Accepting(const Bytes& head) {
  std::set<std::string> names;
  for (const ContentType& type : ContentTypes()) {
    if (type.accepts(head)) {
      names.emplace(type.extension);
    }
  }
  return names;
}

// Changes a copy of the head in place without growing it, so offset plus text length must not
// exceed the head's size.
Bytes WithAt(Bytes head, std::size_t offset, std::string_view text) {
  std::copy(text.begin(), text.end(), head.begin() + static_cast<std::ptrdiff_t>(offset));
  return head;
}

using S = std::string_view;

// The accepted set names every type whose test takes the head, not the one Match would pick. The
// video flag is true as soon as one of them is a video type, even next to an image: the JPEG with
// an mp4 brand expects jpg among its types and still true.
struct Case {
  std::string name;
  Bytes head;
  std::set<std::string> accepted;
  bool video;
};

// Some literals are split because a hex escape swallows any hex digit after it: in "\x18ftyp" the
// f would join the escape. S is given an explicit length because, from a bare pointer, it would
// stop at the first zero byte.
std::vector<Case> Cases() {
  // Two separate marks in a head of zeros: 02 00 01 at bytes 8 to 10, and LP at bytes 34 and 35.
  Bytes eot = WithAt(WithAt(HeadOf(""), 8, S("\x02\x00\x01", 3)), 34, "LP");
  // The two matroska heads differ only in their first bytes. With 1A 45 DF A3 in front both mkv
  // and webm accept; without it the text at 31 is enough for mkv alone.
  Bytes matroskaAt31 = WithAt(HeadOf(S("\x1A\x45\xDF\xA3\x01\x00", 6)), 31, "matroska");
  Bytes matroskaOnlyAt31 = WithAt(HeadOf(""), 31, "matroska");
  // Several rows turn on the box size in the first four bytes. 0x14 is 20, and a 20-byte ftyp box
  // passes for mov with each brand tried here, even heic. The M4V brand passes at 0x1C, 28 bytes,
  // but at 0x18, 24 bytes, nothing accepts it. The isom brand passes for mp4 even behind JPEG
  // bytes, so that test does not hang on the size.
  return {
      // The seven measured images.
      {"jpeg", HeadOf("\xFF\xD8\xFF\xE0"), {"jpg"}, false},
      {"png", HeadOf("\x89PNG\r\n\x1A\n"), {"png"}, false},
      {"gif", HeadOf("GIF89a"), {"gif"}, false},
      {"gif three bytes", HeadOf("GIF"), {"gif"}, false},
      {"webp", HeadOf("RIFF\x10\x00\x00\x00WEBPVP8 "), {"webp"}, false},
      {"webp without riff", HeadOf("ABCDEFGHWEBPVP8 "), {"webp"}, false},
      {"tiff little-endian", HeadOf(S("II\x2A\x00\x08\x00\x00\x00", 8)), {"tif"}, false},
      {"tiff big-endian", HeadOf(S("MM\x00\x2A\x00\x00\x00\x08", 8)), {"tif"}, false},
      {"bmp text", HeadOf("BM is not a bitmap"), {"bmp"}, false},
      {"psd", HeadOf(S("8BPS\x00\x01", 6)), {"psd"}, false},
      {"psb", HeadOf(S("8BPS\x00\x02", 6)), {"psd"}, false},
      // Two tests accept these: the table's order decides.
      {"cr2", testing::fixtures::Cr2(160, 120), {"cr2", "tif"}, false},
      {"zip with webp at 8",
       HeadOf(S("PK\x03\x04\x00\x00\x00\x00WEBP", 12)),
       {"webp", "zip"},
       false},
      {"jpeg with an mp4 brand at 4",
       HeadOf("\xFF\xD8\xFF\xE0"
              "ftypisom"),
       {"jpg", "mp4"},
       true},
      // Videos.
      {"mp4 isom",
       HeadOf(S("\x00\x00\x00\x18"
                "ftypisom",
                12)),
       {"mp4"},
       true},
      {"mp4 mp42",
       HeadOf(S("\x00\x00\x00\x1C"
                "ftypmp42",
                12)),
       {"mp4"},
       true},
      {"m4v 28-byte box",
       HeadOf(S("\x00\x00\x00\x1C"
                "ftypM4V ",
                12)),
       {"m4v"},
       true},
      {"m4v brand in a 24-byte box",
       HeadOf(S("\x00\x00\x00\x18"
                "ftypM4V ",
                12)),
       {},
       false},
      {"mov 20-byte box",
       HeadOf(S("\x00\x00\x00\x14"
                "ftypqt  ",
                12)),
       {"mov"},
       true},
      {"mov 20-byte box, mp4 brand",
       HeadOf(S("\x00\x00\x00\x14"
                "ftypisom",
                12)),
       {"mov", "mp4"},
       true},
      {"matroska", HeadOf("\x1A\x45\xDF\xA3\x93\x42\x82\x88matroska"), {"mkv", "webm"}, true},
      {"matroska doc type at 31", matroskaAt31, {"mkv", "webm"}, true},
      {"matroska at 31 alone", matroskaOnlyAt31, {"mkv"}, true},
      {"webm", HeadOf("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"), {"webm"}, true},
      {"avi",
       HeadOf("RIFF\x10\x00\x00\x00"
              "AVI LIST"),
       {"avi"},
       true},
      {"wmv", HeadOf("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA"), {"wmv"}, true},
      {"mpeg program stream", HeadOf(S("\x00\x00\x01\xBA\x44", 5)), {"mpg"}, true},
      {"mpeg sequence header", HeadOf(S("\x00\x00\x01\xB3\x14", 5)), {"mpg"}, true},
      {"mpeg start code outside B0-BF", HeadOf(S("\x00\x00\x01\xC0", 4)), {}, false},
      {"flv", HeadOf("FLV\x01\x05"), {"flv"}, true},
      // HEIF and AVIF: brands outside the mp4 list.
      {"heic",
       HeadOf(S("\x00\x00\x00\x18"
                "ftypheic",
                12)),
       {},
       false},
      {"mif1",
       HeadOf(S("\x00\x00\x00\x1C"
                "ftypmif1",
                12)),
       {},
       false},
      {"avif",
       HeadOf(S("\x00\x00\x00\x20"
                "ftypavif",
                12)),
       {},
       false},
      {"heic 20-byte box",
       HeadOf(S("\x00\x00\x00\x14"
                "ftypheic",
                12)),
       {"mov"},
       true},
      // Nothing.
      {"zeros", HeadOf(""), {}, false},
      {"text", HeadOf("hello, world\n"), {}, false},
      {"tar magic cut by the head", WithAt(HeadOf("a.txt"), 257, "usta"), {}, false},
      // The other types, each by its leading bytes.
      {"m4a",
       HeadOf(S("\x00\x00\x00\x20"
                "ftypM4A ",
                12)),
       {"m4a"},
       false},
      {"m4a bare", HeadOf("M4A "), {"m4a"}, false},
      {"eot", eot, {"eot"}, false},
      {"jxr", HeadOf("II\xBC\x01"), {"jxr"}, false},
      {"ico", HeadOf(S("\x00\x00\x01\x00\x01\x00", 6)), {"ico"}, false},
      {"epub",
       WithAt(HeadOf("PK\x03\x04"), 30, "mimetypeapplication/epub+zip"),
       {"epub", "zip"},
       false},
      {"docx", WithAt(HeadOf("PK\x03\x04"), 30, "word/document.xml"), {"docx", "zip"}, false},
      {"xlsx", WithAt(HeadOf("PK\x03\x04"), 30, "xl/workbook.xml"), {"xlsx", "zip"}, false},
      {"pptx", WithAt(HeadOf("PK\x03\x04"), 30, "ppt/slides/"), {"pptx", "zip"}, false},
      {"zip", HeadOf("PK\x05\x06"), {"zip"}, false},
      {"ole", HeadOf("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"), {"doc", "ppt", "xls"}, false},
      {"rar", HeadOf(S("Rar!\x1A\x07\x00", 7)), {"rar"}, false},
      {"gz", HeadOf("\x1F\x8B\x08"), {"gz"}, false},
      {"bz2", HeadOf("BZh91AY"), {"bz2"}, false},
      {"7z", HeadOf("7z\xBC\xAF\x27\x1C"), {"7z"}, false},
      {"xz",
       HeadOf(S("\xFD"
                "7zXZ\x00",
                6)),
       {"xz"},
       false},
      {"pdf", HeadOf("%PDF-1.7"), {"pdf"}, false},
      {"exe", HeadOf("MZ\x90"), {"exe"}, false},
      {"swf", HeadOf("FWS\x0A"), {"swf"}, false},
      {"rtf", HeadOf("{\\rtf1"), {"rtf"}, false},
      {"ps", HeadOf("%!PS-Adobe"), {"ps"}, false},
      {"sqlite", HeadOf("SQLite format 3"), {"sqlite"}, false},
      {"nes", HeadOf("NES\x1A"), {"nes"}, false},
      {"crx", HeadOf("Cr24"), {"crx"}, false},
      {"cab", HeadOf("MSCF"), {"cab"}, false},
      {"deb", HeadOf("!<arch>\ndebian-binary   "), {"ar", "deb"}, false},
      {"ar", HeadOf("!<arch>\nlib.o/"), {"ar"}, false},
      {"Z", HeadOf("\x1F\x9D\x90"), {"Z"}, false},
      {"lz", HeadOf("LZIP\x01"), {"lz"}, false},
      {"rpm", HeadOf("\xED\xAB\xEE\xDB"), {"rpm"}, false},
      {"elf",
       HeadOf("\x7F"
              "ELF\x02"),
       {"elf"},
       false},
      {"mid", HeadOf("MThd"), {"mid"}, false},
      {"mp3 id3", HeadOf("ID3\x04"), {"mp3"}, false},
      {"mp3 frame", HeadOf("\xFF\xFB\x90"), {"mp3"}, false},
      {"ogg", HeadOf("OggS"), {"ogg"}, false},
      {"flac", HeadOf("fLaC"), {"flac"}, false},
      {"wav", HeadOf("RIFF\x10\x00\x00\x00WAVEfmt "), {"wav"}, false},
      {"amr", HeadOf("#!AMR\n"), {"amr"}, false},
      {"woff", HeadOf(S("wOFF\x00\x01\x00\x00", 8)), {"woff"}, false},
      {"woff2", HeadOf("wOF2OTTO"), {"woff2"}, false},
      {"ttf", HeadOf(S("\x00\x01\x00\x00\x00\x0F", 6)), {"ttf"}, false},
      {"otf", HeadOf(S("OTTO\x00\x0A", 6)), {"otf"}, false},
  };
}

TEST(ClassifyTest, EachCaseIsAcceptedByExactlyTheExpectedTests) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Accepting(c.head), c.accepted);
    EXPECT_EQ(IsVideo(c.head), c.video);
  }
}

TEST(ClassifyTest, TableHoldsSixtyDistinctTypesOfWhichSevenAreImagesAndNineVideos) {
  std::set<std::string> names;
  int images = 0;
  int videos = 0;
  for (const ContentType& type : ContentTypes()) {
    names.emplace(type.extension);
    images += type.kind == Kind::Image ? 1 : 0;
    videos += type.kind == Kind::Video ? 1 : 0;
  }
  EXPECT_EQ(names.size(), 60U);
  EXPECT_EQ(images, 7);
  EXPECT_EQ(videos, 9);
  for (const char* image : {"bmp", "gif", "jpg", "png", "psd", "tif", "webp"}) {
    EXPECT_TRUE(IsImage(image)) << image;
  }
  // Being a picture is not enough, and neither is another spelling: the table's names are jpg and
  // tif, so jpeg and tiff are not images.
  for (const char* other : {"cr2", "jxr", "ico", "mp4", "", "jpeg", "tiff"}) {
    EXPECT_FALSE(IsImage(other)) << other;
  }
}

// Every test but tar's (which needs a 262nd byte) accepts some case above, so
// no test is dead by a typo in its bytes.
TEST(ClassifyTest, EveryTestButTarAcceptsSomeCase) {
  std::set<std::string> seen;
  for (const Case& c : Cases()) {
    for (const std::string& name : Accepting(c.head)) {
      seen.insert(name);
    }
  }
  for (const ContentType& type : ContentTypes()) {
    // Compares two booleans, so it fails both when a type goes unseen and when tar is seen.
    EXPECT_EQ(seen.contains(std::string(type.extension)), type.extension != "tar")
        << type.extension;
  }
  // Here ustar starts at 257 and ends at byte 261, which takes 262 bytes; the usual 261-byte head
  // holds only usta.
  Bytes longer = WithAt(HeadOf("", 262), 257, "ustar");
  EXPECT_EQ(Accepting(longer), std::set<std::string>{"tar"});
}

TEST(ClassifyTest, TestsNeverReadPastAShortHead) {
  // Heads shorter than their patterns are refused, not over-read (ASan lane).
  for (const Case& c : Cases()) {
    for (std::size_t n = 0; n < 40; ++n) {
      // The copy holds n bytes and no more, so a test that reads index n leaves the buffer. The
      // loop needs heads of at least 39 bytes.
      Bytes cut(c.head.begin(), c.head.begin() + static_cast<std::ptrdiff_t>(n));
      std::set<std::string> accepted = Accepting(cut);
      // Cutting may lose types but must not bring in new ones: an epub head cut below 30 bytes may
      // still pass for zip, but for nothing outside its own set.
      for (const std::string& name : accepted) {
        EXPECT_TRUE(c.accepted.contains(name)) << c.name << " cut at " << n << ": " << name;
      }
    }
  }
}

TEST(ClassifyTest, MatchGivesTheOneAcceptingTypeEveryTime) {
  for (const Case& c : Cases()) {
    if (c.accepted.size() > 1) {
      continue;
    }
    // Match answers with an empty extension when no type accepts.
    std::string expected = c.accepted.empty() ? "" : *c.accepted.begin();
    for (int i = 0; i < 100; ++i) {
      ASSERT_EQ(Match(c.head), expected) << c.name;
    }
  }
}

TEST(ClassifyTest, TwoAcceptingTestsGiveTheSameTypeEveryTimeAnImageFirst) {
  for (const Case& c : Cases()) {
    if (c.accepted.size() < 2) {
      continue;
    }
    SCOPED_TRACE(c.name);
    const std::string first(Match(c.head));
    EXPECT_TRUE(c.accepted.contains(first));
    // An image must win whenever one is among the takers: webp beats zip and jpg beats mp4. For a
    // pair such as docx and zip either answer passes, as long as it stays the same.
    const bool anImage =
        std::ranges::any_of(c.accepted, [](const std::string& e) { return IsImage(e); });
    EXPECT_EQ(IsImage(first), anImage);
    for (int i = 0; i < 50; ++i) {
      ASSERT_EQ(Match(c.head), first);
    }
  }
  // Only tif is an image type here, so it must win over cr2.
  EXPECT_EQ(Match(testing::fixtures::Cr2(160, 120)), "tif");
}

}  // namespace
}  // namespace tarvex::detector
