#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarvex::detector {

// How many leading bytes of a file classify it.
inline constexpr std::size_t kHeadSize = 261;

enum class Kind { Image, Video, Other };

// One content type: its extension name and the byte test that accepts it.
struct ContentType {
  std::string_view extension;
  Kind kind;
  bool (*accepts)(std::span<const std::uint8_t> head);
};

// Every known content type, 60 of them. Filled at compile time and only read.
std::span<const ContentType> ContentTypes();

// The extension of the first type whose test accepts head, trying the tests
// in the table's fixed order (the measured images first), so that a head
// which two tests accept always comes out the same; empty when no test
// accepts. Safe to call from many threads.
std::string_view Match(std::span<const std::uint8_t> head);

// Whether the extension names one of the seven measured image types.
bool IsImage(std::string_view extension);

// Whether any of the nine video tests accepts head.
bool IsVideo(std::span<const std::uint8_t> head);

}  // namespace tarvex::detector
