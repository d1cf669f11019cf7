// GIF: the size comes from the logical screen descriptor that follows the
// six-byte version; a global colour table announced there must be present.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/text/quote.hpp"
#include "imageheader/readers.hpp"

namespace tarvex::imageheader {

namespace {

constexpr std::size_t kHeaderLength = 13;  // version (6) and screen descriptor (7)
constexpr std::uint8_t kGlobalColorTable = 0x80;

}  // namespace

Result<dimensions::Dimensions> ReadGIF(Source& source) {
  auto header = source.Read(kHeaderLength);
  if (!header) {
    return std::unexpected(Error::Wrap("gif: reading header", header.error()));
  }
  const std::string_view version(reinterpret_cast<const char*>(header->data()), 6);
  if (version != "GIF87a" && version != "GIF89a") {
    return Fail("gif: can't recognize format " + text::Quote(version));
  }
  const auto size = dimensions::New(LE16(header->subspan(6, 2)), LE16(header->subspan(8, 2)));
  const std::uint8_t flags = (*header)[10];
  if ((flags & kGlobalColorTable) != 0) {
    const std::size_t entries = std::size_t{1} << ((flags & 0x07U) + 1);
    if (auto table = source.Skip(3 * entries); !table) {
      return std::unexpected(Error::Wrap("gif: reading color table", table.error()));
    }
  }
  return size;
}

}  // namespace tarvex::imageheader
