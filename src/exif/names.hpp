#pragma once

#include <cstdint>
#include <string_view>

namespace tarvex::exif {

// The directories of an EXIF block; each has its own tag numbers.
enum class Directory { Primary, Exif, GPS, Interop };

// Sub-directory pointers.
constexpr std::uint16_t kExifPointer = 0x8769;
constexpr std::uint16_t kGPSPointer = 0x8825;
constexpr std::uint16_t kInteropPointer = 0xA005;

// The field name of a tag in its directory; empty for a tag without one here.
std::string_view TagName(Directory dir, std::uint16_t id);

}  // namespace tarvex::exif
