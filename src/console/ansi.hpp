#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tarvex::console {

// One piece of a text holding ANSI escape sequences.
struct Segment {
  enum class Kind {
    Text,     // plain text to show: `text`
    Colour,   // a select-graphic-rendition sequence ESC[...m: `params`
    Control,  // any other escape sequence; the translating writer drops it
  };
  Kind kind = Kind::Text;
  std::string_view text;    // the bytes of the piece, sequence included
  std::vector<int> params;  // for Colour: the numbers, an empty list meaning 0
};

// Splits text into runs of plain text and escape sequences. A control
// sequence is ESC '[' parameter bytes, intermediate bytes and one final byte;
// ESC ']' starts an operating-system command that ends with BEL or ESC '\'.
// An escape character that starts neither, or a sequence cut off by the end of
// the text, stays in the text run.
std::vector<Segment> SplitAnsi(std::string_view text);

// Windows console text attribute bits of the foreground colour.
inline constexpr std::uint16_t kForegroundBlue = 0x0001;
inline constexpr std::uint16_t kForegroundGreen = 0x0002;
inline constexpr std::uint16_t kForegroundRed = 0x0004;
inline constexpr std::uint16_t kForegroundIntensity = 0x0008;
inline constexpr std::uint16_t kForegroundMask = 0x000F;

// The console attributes after applying one SGR number to current: 0 restores
// initial; 30-37 set the foreground colour at normal intensity and 90-97 at
// high intensity, keeping the background and every other bit; 39 restores the
// initial foreground. Other numbers leave the attributes unchanged.
std::uint16_t ApplySgr(std::uint16_t current, std::uint16_t initial, int code);

}  // namespace tarvex::console
