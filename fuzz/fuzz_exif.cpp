// libFuzzer target: the EXIF decoder over arbitrary bytes, and the lookup of
// the tag the detector asks for.
#include <cstddef>
#include <cstdint>

#include "exif/exif.hpp"
#include "support/memfile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarvex::testing::MemFile file(data, size);
  auto tags = tarvex::exif::Decode(file);
  if (tags) {
    auto orientation = tags->Get("Orientation");
    if (orientation && orientation->raw.size() > size) {
      __builtin_trap();  // a value larger than the file that held it
    }
  }
  return 0;
}
