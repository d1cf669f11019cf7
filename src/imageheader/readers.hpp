#pragma once

#include "common/error.hpp"
#include "dimensions/dimensions.hpp"
#include "imageheader/source.hpp"

namespace tarvex::imageheader {

// One reader per format. Each starts at the file's first byte (the registry
// has only peeked at the signature) and reads only as far as the size needs.
Result<dimensions::Dimensions> ReadJPEG(Source& source);
Result<dimensions::Dimensions> ReadPNG(Source& source);
Result<dimensions::Dimensions> ReadGIF(Source& source);
Result<dimensions::Dimensions> ReadBMP(Source& source);
Result<dimensions::Dimensions> ReadTIFF(Source& source);
Result<dimensions::Dimensions> ReadWEBP(Source& source);
Result<dimensions::Dimensions> ReadPSD(Source& source);  // version 1 (psd) and 2 (psb)

}  // namespace tarvex::imageheader
