#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "filesystem/file.hpp"
#include "imageheader/source.hpp"

namespace tarvex::exif {

// One decoded tag: its raw value bytes as the file stores them.
struct Tag {
  std::uint16_t id = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> raw;
};

// The tags of an EXIF block by field name ("Orientation", ...).
class Tags {
 public:
  [[nodiscard]] std::optional<Tag> Get(const std::string& name) const;
  std::map<std::string, Tag> byName;
};

// Decodes the EXIF block of a JPEG read from the file's start: the first
// APP1 segment, which must be EXIF.
Result<Tags> Decode(filesystem::File& file);
// The same from the Source's read position (the file's start), so that the
// bytes the header reader has already read serve again.
Result<Tags> Decode(imageheader::Source& source);

}  // namespace tarvex::exif
