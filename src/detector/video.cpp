// Video dimensions come from an external media-inspection tool, chosen once
// per run from the executable search path and always started by the absolute
// path that search found.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/exec/exec.hpp"
#include "detector/detector.hpp"

namespace tarvex::detector {

namespace {

constexpr int kToolSeconds = 5;

// One line per video stream; the first line is the first stream's.
constexpr const char* kMediainfoTemplate = "--Inform=Video;%Width%x%Height%\\n";

// The text in double quotes with Go's escapes, as number errors show it.
std::string quote(std::string_view text) {
  std::string out = "\"";
  auto hex = [&](const char* format, unsigned value) {
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, format, value);
    out += buffer;
  };
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (byte < 0x20 || byte == 0x7f) {
            hex("\\x%02x", byte);
          } else {
            out += static_cast<char>(byte);
          }
      }
      ++i;
      continue;
    }
    // A well-formed UTF-8 sequence stays as it is (C1 controls and the byte
    // order mark escaped); any other byte is shown in hexadecimal.
    std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 0;
    std::uint32_t rune = length == 4 ? byte & 0x07u : length == 3 ? byte & 0x0fu : byte & 0x1fu;
    bool valid = length != 0 && byte <= 0xf4 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xc0) == 0x80;
      rune = (rune << 6) | (next & 0x3fu);
    }
    std::uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    valid = valid && rune >= least && rune <= 0x10ffff && !(rune >= 0xd800 && rune <= 0xdfff);
    if (!valid) {
      hex("\\x%02x", byte);
      ++i;
      continue;
    }
    if (rune < 0xa0 || rune == 0xad || rune == 0xfeff) {
      hex("\\u%04x", rune);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  out += '"';
  return out;
}

// The most of a tool's output that an error text quotes.
constexpr std::size_t kQuotedBytes = 128;

// The text quoted, or only its first kQuotedBytes bytes (never half a UTF-8
// sequence) followed by "...": a tool may print megabytes on one line.
std::string quotePrefix(std::string_view text) {
  if (text.size() <= kQuotedBytes) {
    return quote(text);
  }
  std::size_t cut = kQuotedBytes;
  for (std::size_t back = 0;
       back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80; ++back) {
    --cut;
  }
  return quote(text.substr(0, cut)) + "...";
}

// A decimal signed 64-bit number: an optional sign, then at least one digit
// and nothing else.
Result<std::int64_t> parseInt(const std::string& text) {
  auto syntax = [&] { return Fail("parsing " + quotePrefix(text) + ": invalid syntax"); };
  auto range = [&] { return Fail("parsing " + quotePrefix(text) + ": value out of range"); };
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) {
    return syntax();
  }
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // |INT64_MIN|
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') {
      return syntax();
    }
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kLimit - digit) / 10) {
      return range();
    }
    value = value * 10 + digit;
  }
  if (negative) {
    return value == kLimit ? INT64_MIN : -static_cast<std::int64_t>(value);
  }
  if (value >= kLimit) {
    return range();
  }
  return static_cast<std::int64_t>(value);
}

// The output without carriage returns, split at every line feed.
std::vector<std::string> lines(const std::string& output) {
  std::vector<std::string> result(1);
  for (char c : output) {
    if (c == '\r') {
      continue;
    }
    if (c == '\n') {
      result.emplace_back();
    } else {
      result.back() += c;
    }
  }
  return result;
}

std::string removeAll(std::string text, std::string_view part) {
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
    text.erase(at, part.size());
  }
  return text;
}

std::vector<std::string> splitAll(const std::string& text, char separator) {
  std::vector<std::string> pieces(1);
  for (char c : text) {
    if (c == separator) {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

// Width first: its failure wins over anything wrong with the height.
Result<Size> parseSize(const std::string& tool, const std::string& width,
                       const std::string* height) {
  auto w = parseInt(width);
  if (!w) {
    return std::unexpected(w.error());
  }
  if (height == nullptr) {
    return Fail(tool + ": output lacks the height");
  }
  auto h = parseInt(*height);
  if (!h) {
    return std::unexpected(h.error());
  }
  return Size{*w, *h};
}

std::string joined(const std::vector<std::string>& names, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      text += separator;
    }
    text += names[i];
  }
  return text;
}

}  // namespace

std::ptrdiff_t Detector::toolRunLimit() {
  auto threads = static_cast<std::ptrdiff_t>(std::thread::hardware_concurrency());
  return std::clamp<std::ptrdiff_t>(threads, 1, 256);
}

Result<std::string> Detector::runTool(const std::vector<std::string>& arguments) {
  toolSlots_.acquire();
  auto output = exec::ExecTimeout(kToolSeconds, binaryPath_, arguments);
  toolSlots_.release();
  return output;
}

void Detector::detectBinary() {
  std::lock_guard lock(binaryMutex_);
  if (binaryDetected_) {
    return;
  }
  for (const auto& name : binaries_) {
    if (auto found = exec::LookPath(name)) {
      binary_ = name;
      binaryPath_ = std::move(*found);
      break;
    }
  }
  binaryDetected_ = true;
}

Result<Size> Detector::getVideoDimensions(const std::string& path) {
  // Every caller passes the lock once, so the choice is seen whole here.
  detectBinary();
  if (binary_.empty()) {
    return Fail("install third-party executable (" + joined(binaries_, "|") +
                ") to get video dimensions");
  }
  if (binary_ == "ffprobe") {
    return getVideoDimensionsFFPROBE(path);
  }
  if (binary_ == "mediainfo") {
    return getVideoDimensionsMEDIAINFO(path);
  }
  if (binary_ == "exiftool") {
    return getVideoDimensionsEXIFTOOL(path);
  }
  return Fail("no way to read video dimensions from " + binary_);
}

Result<Size> Detector::getVideoDimensionsFFPROBE(const std::string& path) {
  auto output = runTool({"-v", "quiet", "-of", "flat=s=_", "-select_streams", "v:0",
                         "-show_entries", "stream=height,width", path});
  if (!output) {
    return std::unexpected(output.error());
  }
  auto read = lines(*output);
  std::string width = removeAll(read[0], "streams_stream_0_width=");
  std::string height;
  if (read.size() > 1) {
    height = removeAll(read[1], "streams_stream_0_height=");
  }
  return parseSize("ffprobe", width, read.size() > 1 ? &height : nullptr);
}

Result<Size> Detector::getVideoDimensionsMEDIAINFO(const std::string& path) {
  // The template ends each video stream's line with a line feed (mediainfo
  // turns the two characters \n into one); without it a file with two video
  // streams gives "320x240640x360", read as 320 by 240640.
  auto output = runTool({kMediainfoTemplate, path});
  if (!output) {
    return std::unexpected(output.error());
  }
  auto pieces = splitAll(lines(*output)[0], 'x');
  return parseSize("mediainfo", pieces[0], pieces.size() > 1 ? &pieces[1] : nullptr);
}

Result<Size> Detector::getVideoDimensionsEXIFTOOL(const std::string& path) {
  auto output = runTool({"-s", "-s", "-s", "-ImageWidth", "-ImageHeight", path});
  if (!output) {
    return std::unexpected(output.error());
  }
  auto read = lines(*output);
  return parseSize("exiftool", read[0], read.size() > 1 ? &read[1] : nullptr);
}

}  // namespace tarvex::detector
