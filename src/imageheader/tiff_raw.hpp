#pragma once

// Raw photos laid out as TIFF structures (DNG, NEF, ARW, PEF, SRW, CR2 and
// their kin). Cameras put a thumbnail or a preview first and the photo in a
// SubIFD, a later directory, or (CR2) only its size in the Exif directory;
// the first directory of such a file is not the photo.

#include <optional>

#include "common/error.hpp"
#include "dimensions/dimensions.hpp"
#include "imageheader/tiff_directory.hpp"

namespace tarvex::imageheader::raw {

// The size of the photo when the file is a raw file, or when its first
// directory points to a larger full-resolution image; nothing when the
// first directory is the file's main image, which the TIFF reader then
// measures with all its checks. An error when a raw file ends before a
// directory it points to.
Result<std::optional<dimensions::Dimensions>> PhotoSize(ifd::View& view, const ifd::Header& header,
                                                        const ifd::Directory& first);

}  // namespace tarvex::imageheader::raw
