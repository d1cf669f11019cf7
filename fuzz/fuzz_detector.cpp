// libFuzzer target: GetDimensions over a file system holding one file of
// arbitrary bytes. No video tool is configured, so videos fail at once
// without starting a program.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "detector/detector.hpp"
#include "filesystem/filesystem.hpp"
#include "support/memfile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto fs = std::make_shared<tarvex::testing::MemFs>();
  fs->Add("/input", std::vector<std::uint8_t>(data, data + size));
  auto detector = tarvex::detector::New(tarvex::filesystem::Filesystem::New(fs), {});
  auto dimensions = detector->GetDimensions("/input");
  if (dimensions && (dimensions->GetWidth() < 0 || dimensions->GetHeight() < 0)) {
    __builtin_trap();
  }
  if (!dimensions && dimensions.error().Message().empty()) {
    __builtin_trap();  // every failure has a text for the log line
  }
  return 0;
}
