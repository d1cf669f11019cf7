/*
 * Splits text into plain runs and escape sequences, and maps colour codes onto console attribute
 * bits. SplitAnsi looks for ESC, measures the candidate with csiLength or oscLength, and uses
 * isSgr to tell colour sequences, whose numbers sgrParams extracts, from other ones. A length of 0
 * means no sequence, and the ESC stays in the surrounding run. Segments hold views into the input,
 * so its bytes must outlive them. ApplySgr keeps no state: a caller feeds the result for one code
 * into the call for the next.
 */
#include "console/ansi.hpp"

#include <array>

namespace tarvex::console {

namespace {

constexpr char kEsc = '\x1b';

// Length of the control sequence at text[0] (ESC '['), or 0 when the text
// ends before its final byte.
std::size_t csiLength(std::string_view text) {
  // Starts past ESC and '[', because '[' is 0x5B and would itself pass as a final byte.
  std::size_t i = 2;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x40 && c <= 0x7E) {
      return i + 1;
    }
    if (c < 0x20 || c > 0x3F) {
      // Neither a parameter nor an intermediate byte: not a valid sequence.
      return 0;
    }
    ++i;
  }
  return 0;
}

// Length of the operating-system command at text[0] (ESC ']'), or 0 when it
// is not terminated.
std::size_t oscLength(std::string_view text) {
  for (std::size_t i = 2; i < text.size(); ++i) {
    if (text[i] == '\a') {
      return i + 1;
    }
    if (text[i] == kEsc && i + 1 < text.size() && text[i + 1] == '\\') {
      return i + 2;
    }
  }
  return 0;
}

// The numbers of an SGR sequence "ESC[" params "m"; empty fields count as 0.
std::vector<int> sgrParams(std::string_view sequence) {
  std::vector<int> params;
  // Drops ESC, '[' and 'm', so the sequence needs at least three bytes; SplitAnsi calls this only
  // after isSgr has checked that.
  const std::string_view body = sequence.substr(2, sequence.size() - 3);
  if (body.empty()) {
    return params;
  }
  int value = 0;
  for (const char c : body) {
    if (c >= '0' && c <= '9') {
      // Digits are ignored once value reaches 100000, so a long run cannot overflow the int; the
      // largest result is 999999.
      if (value < 100000) {
        value = value * 10 + (c - '0');
      }
    } else {
      params.push_back(value);
      value = 0;
    }
  }
  // The last field has no separator after it: "1;31" pushes 1 in the loop and 31 here, and "1;"
  // pushes 1 and then 0.
  params.push_back(value);
  return params;
}

bool isSgr(std::string_view sequence) {
  if (sequence.size() < 3 || sequence.back() != 'm') {
    return false;
  }
  for (const char c : sequence.substr(2, sequence.size() - 3)) {
    if (!((c >= '0' && c <= '9') || c == ';')) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<Segment> SplitAnsi(std::string_view text) {
  std::vector<Segment> segments;
  std::size_t runStart = 0;
  std::size_t i = 0;
  auto flushRun = [&](std::size_t end) {
    if (end > runStart) {
      segments.push_back(Segment{Segment::Kind::Text, text.substr(runStart, end - runStart), {}});
    }
  };
  while (i < text.size()) {
    if (text[i] != kEsc || i + 1 >= text.size()) {
      ++i;
      continue;
    }
    const std::string_view rest = text.substr(i);
    std::size_t length = 0;
    if (rest[1] == '[') {
      length = csiLength(rest);
    } else if (rest[1] == ']') {
      length = oscLength(rest);
    }
    if (length == 0) {
      // Steps over the ESC alone, so a sequence that starts among the following bytes is still
      // found.
      ++i;
      continue;
    }
    flushRun(i);
    const std::string_view sequence = rest.substr(0, length);
    if (isSgr(sequence)) {
      segments.push_back(Segment{Segment::Kind::Colour, sequence, sgrParams(sequence)});
    } else {
      segments.push_back(Segment{Segment::Kind::Control, sequence, {}});
    }
    i += length;
    runStart = i;
  }
  flushRun(text.size());
  return segments;
}

std::uint16_t ApplySgr(std::uint16_t current, std::uint16_t initial, int code) {
  // ANSI colour order: black, red, green, yellow, blue, magenta, cyan, white.
  static constexpr std::array<std::uint16_t, 8> kColours = {
      0,
      kForegroundRed,
      kForegroundGreen,
      kForegroundRed | kForegroundGreen,
      kForegroundBlue,
      kForegroundRed | kForegroundBlue,
      kForegroundGreen | kForegroundBlue,
      kForegroundRed | kForegroundGreen | kForegroundBlue,
  };
  // The mask includes the intensity bit, so going from 91 to 31 also ends high intensity.
  const auto keep = static_cast<std::uint16_t>(current & ~kForegroundMask);
  if (code == 0) {
    return initial;
  }
  if (code >= 30 && code <= 37) {
    return static_cast<std::uint16_t>(keep | kColours[static_cast<std::size_t>(code - 30)]);
  }
  if (code >= 90 && code <= 97) {
    return static_cast<std::uint16_t>(keep | kColours[static_cast<std::size_t>(code - 90)] |
                                      kForegroundIntensity);
  }
  if (code == 39) {
    return static_cast<std::uint16_t>(keep | (initial & kForegroundMask));
  }
  return current;
}

}  // namespace tarvex::console
