#include <gtest/gtest.h>

#include "detector/fixtures.hpp"
#include "detector/measure.hpp"
#include "detector/sweep.hpp"
#include "imageheader/raw_layouts.hpp"

namespace tarvex::detector {
namespace {

using namespace testing::fixtures;

// The synthetic files and the raw photo layouts.
std::vector<Named> WithRaw(std::vector<Named> files) {
  for (auto& layout : testing::RawLayouts()) {
    files.push_back({layout.name, layout.bytes});
  }
  return files;
}

// Every synthetic file cut at every length: the detector gives a size or an
// error, and never reads out of bounds (the sanitizer lane watches).
TEST(TruncationTest, EveryPrefixOfEveryFixtureGivesASizeOrAnError) {
  std::vector<Named> files = WithRaw(All());
  files.push_back({"psd too high", Psd(10, 40000)});
  files.push_back({"bmp 16-bit", Bmp(4, 4, 16)});
  files.push_back({"jpeg 12-bit", Jpeg({.precision = 12, .sof = 0xC1})});
  files.push_back({"jpeg xmp then exif",
                   Jpeg({.app1 = {Of("http://ns.adobe.com/xap/1.0/"), ExifPayload({})}})});
  for (const Named& f : files) {
    SCOPED_TRACE(f.name);
    testing::SweepPrefixes(f.bytes);
  }
}

// Single bytes flipped in every position: the same promise.
TEST(TruncationTest, EveryFixtureWithOneByteChangedGivesASizeOrAnError) {
  for (const Named& f : WithRaw(All())) {
    SCOPED_TRACE(f.name);
    for (std::size_t i = 0; i < f.bytes.size(); ++i) {
      for (std::uint8_t v : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x80}}) {
        Bytes changed = f.bytes;
        changed[i] = v;
        testing::Measured m = testing::Measure(changed);
        if (m.ok) {
          EXPECT_GE(m.width, 0) << "byte " << i;
          EXPECT_GE(m.height, 0) << "byte " << i;
        } else {
          EXPECT_FALSE(m.error.empty()) << "byte " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarvex::detector
