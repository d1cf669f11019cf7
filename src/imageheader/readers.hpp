#pragma once

#include <cstdint>

#include "common/error.hpp"
#include "imageheader/source.hpp"

namespace tarvex::imageheader {

struct Size {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// One reader per format. Each starts at the file's first byte (the registry
// has only peeked at the signature) and reads only as far as the size needs.
Result<Size> ReadJPEG(Source& source);
Result<Size> ReadPNG(Source& source);
Result<Size> ReadGIF(Source& source);
Result<Size> ReadBMP(Source& source);
Result<Size> ReadTIFF(Source& source);
Result<Size> ReadWEBP(Source& source);
Result<Size> ReadPSD(Source& source);  // version 1 (psd) and 2 (psb)

}  // namespace tarvex::imageheader
