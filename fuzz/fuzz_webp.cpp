// libFuzzer target: the webp header reader over arbitrary bytes.
#include "reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tarvex::fuzz::RunReader(data, size, tarvex::imageheader::ReadWEBP);
}
