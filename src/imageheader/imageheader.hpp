#pragma once

#include <string>

#include "common/error.hpp"
#include "dimensions/dimensions.hpp"
#include "filesystem/file.hpp"
#include "imageheader/source.hpp"

namespace tarvex::imageheader {

struct Header {
  dimensions::Dimensions dimensions;
  std::string format;  // "jpeg", "png", "gif", "bmp", "tiff", "webp", "psd", "psb"
};

// "image: unknown format": no signature matches the file's first bytes.
extern const Error ErrUnknownFormat;

// Picks the format by its signature and reads only as far as the size needs,
// from the file's start. "image: unknown format" when no signature matches.
Result<Header> Read(filesystem::File& file);
// The same over a Source at the file's start, whose head may already have
// served other readers.
Result<Header> Read(Source& source);

}  // namespace tarvex::imageheader
