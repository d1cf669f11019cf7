/*
 * Builds PSD files in memory and checks that ReadPSD either gives the right size or refuses with
 * the exact text expected. A case starts from a valid default Psd and changes a few fields; Build
 * then writes the result big-endian, with section lengths that are either true or deliberately
 * false. The table of cases goes through RunReaderCases. Two further tests cut one file at each
 * possible length and count the file reads spent on large sections.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imageheader/reader_cases.hpp"
#include "imageheader/readers.hpp"
#include "support/memfile.hpp"

namespace tarvex::imageheader {
namespace {

// Appends the low 16 bits of v, high byte first. The casts drop the rest, so 0x12345 is written as
// 0x23 0x45.
void put16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& out, std::uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}

// One image resource block: signature, id, Pascal name padded to even,
// data length and data padded to even. A given length replaces the true one.
Bytes resource(std::string_view signature, std::string_view name, const Bytes& data,
               std::int64_t length = -1) {
  Bytes out(signature.begin(), signature.end());
  put16(out, 0x0404);
  // The length takes one byte, so a name must stay below 256 characters to be described
  // truthfully.
  out.push_back(static_cast<std::uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  // The length byte counts towards the even size: an empty name takes 1 + 0 bytes and gets a pad,
  // as does "ab" with 1 + 2, while "x" fills two bytes and gets none.
  if ((1 + name.size()) % 2 == 1) {
    out.push_back(0);
  }
  // A given length changes this number alone. The data and its pad still follow the true size, so
  // a block can claim 3 bytes and carry 2.
  put32(out,
        length < 0 ? static_cast<std::uint32_t>(data.size()) : static_cast<std::uint32_t>(length));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() % 2 == 1) {
    out.push_back(0);
  }
  return out;
}

// Left at its defaults this builds a valid version 1 file, so a case that spoils one field is
// refused for that field.
struct Psd {
  std::uint16_t version = 1;
  std::uint16_t channels = 3;
  std::uint32_t height = 480;
  std::uint32_t width = 640;
  std::uint16_t depth = 8;
  std::uint16_t mode = 3;
  Bytes colorModeData;
  std::vector<Bytes> resources;
  // Signed 64 bits, so that a false length of 0xFFFFFFFF stays positive and is not mistaken for
  // -1.
  std::int64_t colorModeLength = -1;  // -1: the true length
  std::int64_t resourcesLength = -1;
  bool tail = true;  // the sections after the image resources

  // Lays out a 26-byte header (4 + 2 + 6 + 2 + 4 + 4 + 2 + 2), then the colour-mode data and the
  // resources, each behind a four-byte length. Nothing is validated, which lets a case store
  // values that the reader must refuse.
  [[nodiscard]] Bytes Build() const {
    Bytes b{'8', 'B', 'P', 'S'};
    put16(b, version);
    b.insert(b.end(), 6, 0);
    put16(b, channels);
    put32(b, height);
    put32(b, width);
    put16(b, depth);
    put16(b, mode);
    put32(b, colorModeLength < 0 ? static_cast<std::uint32_t>(colorModeData.size())
                                 : static_cast<std::uint32_t>(colorModeLength));
    b.insert(b.end(), colorModeData.begin(), colorModeData.end());
    // The blocks are joined first because the length of the whole section has to be written before
    // them.
    Bytes res;
    for (const Bytes& r : resources) {
      res.insert(res.end(), r.begin(), r.end());
    }
    put32(b, resourcesLength < 0 ? static_cast<std::uint32_t>(res.size())
                                 : static_cast<std::uint32_t>(resourcesLength));
    b.insert(b.end(), res.begin(), res.end());
    // The layer and mask section and the image data follow; never read.
    if (tail) {
      // These 68 bytes also keep the file going past the resources, so overrunning that section
      // differs from running out of file.
      put32(b, 0);
      b.insert(b.end(), 64, 0xEE);
    }
    return b;
  }
};

std::vector<ReaderCase> cases() {
  // Unless change replaces them, a case carries two blocks, the second with three data bytes and a
  // pad. A block appended by change starts after that pad, so a reader that forgot it would look
  // for the signature one byte early.
  auto with = [](auto change) {
    Psd p;
    p.resources = {resource("8BIM", "", Bytes(4, 1)), resource("8BIM", "ab", Bytes(3, 2))};
    change(p);
    return p.Build();
  };
  // The first text is for a file that ends too soon, the second for a block that needs more than
  // its section has left.
  const std::string eof = "unexpected EOF";
  const std::string exceeds = "psd: image resource exceeds its section";
  return {
      {"RGB", with([](Psd&) {}), 640, 480, ""},
      {"no resources", with([](Psd& p) { p.resources.clear(); }), 640, 480, ""},
      {"every resource signature", with([](Psd& p) {
         // Four name characters and five data bytes make each of these blocks need both pads.
         for (std::string_view sig : {"MeSa", "PHUT", "AgHg", "DCSR"}) {
           p.resources.push_back(resource(sig, "name", Bytes(5, 3)));
         }
       }),
       640, 480, ""},
      {"indexed with colour-mode data",
       with([](Psd& p) { p.mode = 2, p.colorModeData = Bytes(768, 9); }), 640, 480, ""},
      {"bitmap", with([](Psd& p) { p.mode = 0, p.depth = 1, p.channels = 1; }), 640, 480, ""},
      {"grayscale 32", with([](Psd& p) { p.mode = 1, p.depth = 32; }), 640, 480, ""},
      {"CMYK 16", with([](Psd& p) { p.mode = 4, p.depth = 16, p.channels = 5; }), 640, 480, ""},
      {"56 channels", with([](Psd& p) { p.channels = 56; }), 640, 480, ""},
      {"version 1 at its limits", with([](Psd& p) { p.width = 30000, p.height = 30000; }), 30000,
       30000, ""},
      {"PSB 40000 high", with([](Psd& p) { p.version = 2, p.height = 40000; }), 640, 40000, ""},
      {"PSB at its limits",
       with([](Psd& p) { p.version = 2, p.width = 300000, p.height = 300000; }), 300000, 300000,
       ""},
      {"odd last data without its pad", with([](Psd& p) {
         p.resources = {resource("8BIM", "", Bytes(3, 2))};
         // Drops the pad, leaving 15 bytes. Build takes the section length from the shortened
         // block, so the length and the content still agree.
         p.resources[0].pop_back();
       }),
       640, 480, ""},
      {"version 3", with([](Psd& p) { p.version = 3; }), 0, 0, "psd: unexpected file version: 3"},
      {"version 0", with([](Psd& p) { p.version = 0; }), 0, 0, "psd: unexpected file version: 0"},
      {"no channels", with([](Psd& p) { p.channels = 0; }), 0, 0,
       "psd: unexpected the number of channels"},
      {"57 channels", with([](Psd& p) { p.channels = 57; }), 0, 0,
       "psd: unexpected the number of channels"},
      {"zero height", with([](Psd& p) { p.height = 0; }), 0, 0,
       "psd: unexpected the height of the image"},
      {"PSD 40000 high", with([](Psd& p) { p.height = 40000; }), 0, 0,
       "psd: unexpected the height of the image"},
      {"PSB too high", with([](Psd& p) { p.version = 2, p.height = 300001; }), 0, 0,
       "psd: unexpected the height of the image"},
      {"zero width", with([](Psd& p) { p.width = 0; }), 0, 0,
       "psd: unexpected the width of the image"},
      {"PSD too wide", with([](Psd& p) { p.width = 30001; }), 0, 0,
       "psd: unexpected the width of the image"},
      {"PSB too wide", with([](Psd& p) { p.version = 2, p.width = 0xFFFFFFFF; }), 0, 0,
       "psd: unexpected the width of the image"},
      {"depth 24", with([](Psd& p) { p.depth = 24; }), 0, 0, "psd: unexpected color depth"},
      {"depth 0", with([](Psd& p) { p.depth = 0; }), 0, 0, "psd: unexpected color depth"},
      {"grayscale 1", with([](Psd& p) { p.mode = 1, p.depth = 1; }), 0, 0,
       "psd: color mode 1 depth 1 is not implemeted"},
      {"RGB 1", with([](Psd& p) { p.depth = 1; }), 0, 0,
       "psd: color mode 3 depth 1 is not implemeted"},
      {"CMYK 32", with([](Psd& p) { p.mode = 4, p.depth = 32; }), 0, 0,
       "psd: color mode 4 depth 32 is not implemeted"},
      {"duotone", with([](Psd& p) { p.mode = 8; }), 0, 0,
       "psd: color mode 8 depth 8 is not implemeted"},
      {"Lab", with([](Psd& p) { p.mode = 9, p.depth = 16; }), 0, 0,
       "psd: color mode 9 depth 16 is not implemeted"},
      {"bad resource signature",
       with([](Psd& p) { p.resources.push_back(resource("8BIX", "", Bytes(2, 0))); }), 0, 0,
       "psd: invalid image resource signature"},
      {"colour-mode data beyond the file", with([](Psd& p) { p.colorModeLength = 0x7FFFFFFF; }), 0,
       0, eof},
      {"colour-mode data of 4 GiB", with([](Psd& p) { p.colorModeLength = 0xFFFFFFFF; }), 0, 0,
       eof},
      {"resources section beyond the file", with([](Psd& p) {
         p.resourcesLength = 0x10000000;
         // With the tail, its four zero bytes would stand where the next signature is expected,
         // and the refusal would not be about the end of the file.
         p.tail = false;
         p.resources.push_back(resource("8BIM", "", Bytes(2, 0)));
       }),
       0, 0, eof},
      {"resource data beyond the file", with([](Psd& p) {
         // The section has to claim more than the block's 0x7FFFFFF0 bytes, or the block would
         // exceed its section and give the other error.
         p.resourcesLength = 0xFFFFFFFF;
         p.resources.push_back(resource("8BIM", "", Bytes(2, 0), 0x7FFFFFF0));
       }),
       0, 0, eof},
      {"resource data beyond its section",
       with([](Psd& p) { p.resources.push_back(resource("8BIM", "x", Bytes(2, 0), 3)); }), 0, 0,
       exceeds},
      {"section ends inside a block", with([](Psd& p) {
         // Signature and id only: the section stops where the name's length byte belongs, although
         // the file goes on.
         p.resources.push_back(Bytes{'8', 'B', 'I', 'M', 4, 4});
       }),
       0, 0, exceeds},
      {"section ends inside a name", with([](Psd& p) {
         // The name claims nine characters and the section holds one of them.
         p.resources.push_back(Bytes{'8', 'B', 'I', 'M', 4, 4, 9, 'a'});
       }),
       0, 0, exceeds},
      {"not 8BPS",
       Bytes{'8', 'B', 'P', 'X', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 1, 0, 0, 0, 1, 0, 0, 8, 0, 3},
       0, 0, "psd: invalid format"},
  };
}

// A failed ASSERT leaves only the helper that checks one case, so the remaining cases still run.
TEST(PSD, Cases) { RunReaderCases(ReadPSD, cases()); }

TEST(PSD, EveryPrefixGivesASizeOrAnError) {
  Psd psd;
  psd.mode = 2;
  psd.colorModeData = Bytes(768, 1);
  // The last block's ten data bytes need no pad, so the final byte before resourcesEnd is real
  // data and a file without it must fail.
  psd.resources = {resource("8BIM", "abc", Bytes(7, 2)), resource("MeSa", "", Bytes(10, 3))};
  const Bytes b = psd.Build();
  // The tail is 4 bytes of length and 64 of filler. A file cut exactly here must already give its
  // size, with the later sections gone.
  const std::size_t resourcesEnd = b.size() - 68;
  for (std::size_t n = 0; n <= b.size(); n++) {
    auto got = ReadBytes(ReadPSD, Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)));
    if (n < resourcesEnd) {
      ASSERT_FALSE(got) << n;
      EXPECT_EQ(got.error().Message(), "unexpected EOF") << n;
    } else {
      ASSERT_TRUE(got) << n;
      EXPECT_EQ(got->GetWidth(), 640) << n;
    }
  }
}

TEST(PSD, SkipsLargeSectionsWithoutReadingThem) {
  Psd psd;
  psd.mode = 2;
  psd.colorModeData = Bytes(2 << 20, 1);
  psd.resources = {resource("8BIM", "thumbnail", Bytes(3 << 20, 2)),
                   resource("8BIM", "", Bytes(8, 3))};
  testing::MemFile file(psd.Build());
  Source source(file);
  auto got = ReadPSD(source);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->GetHeight(), 480);
  // Three reads allow for the start of the file and for one landing after each of the two big
  // skips, over 2 MiB and 3 MiB.
  EXPECT_LE(file.Reads(), 3);
}

}  // namespace
}  // namespace tarvex::imageheader
