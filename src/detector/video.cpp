// Video dimensions come from an external media-inspection tool, chosen once
// per run from the executable search path and always started by the absolute
// path that search found.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/exec/exec.hpp"
#include "common/text/quote.hpp"
#include "detector/detector.hpp"
#include "filesystem/path.hpp"

namespace tarvex::detector {

namespace {

// One line per video stream; the first line is the first stream's.
constexpr const char* kMediainfoTemplate = "--Inform=Video;%Width%x%Height%\\n";

// The most of a tool's output that an error text quotes.
constexpr std::size_t kQuotedBytes = 128;

// The text quoted, or only its first kQuotedBytes bytes (never half a UTF-8
// sequence) followed by "...": a tool may print megabytes on one line.
std::string quotePrefix(std::string_view text) {
  if (text.size() <= kQuotedBytes) {
    return text::Quote(text);
  }
  std::size_t cut = kQuotedBytes;
  for (std::size_t back = 0;
       back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80; ++back) {
    --cut;
  }
  return text::Quote(text.substr(0, cut)) + "...";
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
Result<dimensions::Dimensions> parseSize(const std::string& tool, const std::string& width,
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
  return dimensions::New(*w, *h);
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

Result<std::string> Detector::runTool(const std::vector<std::string>& arguments) {
  return exec::ExecTimeout(toolDeadline_, binaryPath_, arguments);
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

Result<dimensions::Dimensions> Detector::getVideoDimensions(const std::string& path) {
  // Every caller passes the lock once, so the choice is seen whole here.
  detectBinary();
  if (binary_.empty()) {
    return Fail("install third-party executable (" + joined(binaries_, "|") +
                ") to get video dimensions");
  }
  // The tool gets the form of the path that names this very file (on
  // Windows, a folder "trail." would otherwise be read as "trail").
  const std::string given = filesystem::path::ForProgram(path);
  if (binary_ == "ffprobe") {
    return getVideoDimensionsFFPROBE(given);
  }
  if (binary_ == "mediainfo") {
    return getVideoDimensionsMEDIAINFO(given);
  }
  if (binary_ == "exiftool") {
    return getVideoDimensionsEXIFTOOL(given);
  }
  return Fail("no way to read video dimensions from " + binary_);
}

Result<dimensions::Dimensions> Detector::getVideoDimensionsFFPROBE(const std::string& path) {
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

Result<dimensions::Dimensions> Detector::getVideoDimensionsMEDIAINFO(const std::string& path) {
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

Result<dimensions::Dimensions> Detector::getVideoDimensionsEXIFTOOL(const std::string& path) {
  auto output = runTool({"-s", "-s", "-s", "-ImageWidth", "-ImageHeight", path});
  if (!output) {
    return std::unexpected(output.error());
  }
  auto read = lines(*output);
  return parseSize("exiftool", read[0], read.size() > 1 ? &read[1] : nullptr);
}

}  // namespace tarvex::detector
