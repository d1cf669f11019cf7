#pragma once

// Helpers of the run tests: small valid images made in memory and the JSON
// log lines of a run.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "filesystem/path.hpp"
#include "support/program.hpp"
#include "support/tempdir.hpp"

namespace tarvex::e2e {

inline void putBE32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    s += static_cast<char>((v >> shift) & 0xFFU);
  }
}

inline std::uint32_t crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (char ch : data) {
    auto c = static_cast<unsigned char>(ch);
    crc ^= c;
    for (int k = 0; k < 8; ++k) {
      crc = (crc & 1U) != 0 ? (crc >> 1) ^ 0xEDB88320U : crc >> 1;
    }
  }
  return crc ^ 0xFFFFFFFFU;
}

inline void chunk(std::string& png, const char* type, const std::string& data) {
  putBE32(png, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  putBE32(png, crc32(body));
}

// A valid grey PNG of the given size; seed varies the pixels so that files of
// the same size can differ.
inline std::string Png(std::uint32_t width, std::uint32_t height, unsigned seed = 0) {
  std::string raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw += '\0';  // filter: none
    for (std::uint32_t x = 0; x < width; ++x) {
      raw += static_cast<char>((x + y + seed) & 0xFFU);
    }
  }
  // zlib stream of stored blocks.
  std::string z = "\x78\x01";
  std::size_t pos = 0;
  do {
    std::size_t n = std::min<std::size_t>(raw.size() - pos, 65535);
    bool last = pos + n == raw.size();
    z += static_cast<char>(last ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z.append(raw, pos, n);
    pos += n;
  } while (pos < raw.size());
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (char ch : raw) {
    auto c = static_cast<unsigned char>(ch);
    a = (a + c) % 65521U;
    b = (b + a) % 65521U;
  }
  putBE32(z, (b << 16) | a);

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  putBE32(ihdr, width);
  putBE32(ihdr, height);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  return png;
}

// A GIF of the given size (one colour; only its header matters here).
inline std::string Gif(std::uint16_t width, std::uint16_t height) {
  std::string g = "GIF89a";
  auto le16 = [&g](std::uint16_t v) {
    g += static_cast<char>(v & 0xFF);
    g += static_cast<char>(v >> 8);
  };
  le16(width);
  le16(height);
  g += std::string("\x80\x00\x00\xff\xff\xff\x00\x00\x00", 9);
  g += ',';
  le16(0);
  le16(0);
  le16(width);
  le16(height);
  g += std::string("\x00\x02\x02\x44\x01\x00;", 7);
  return g;
}

// The JSON log lines of one run.
struct Run {
  testing::ProgramResult result;
  std::vector<nlohmann::json> out;
  std::vector<nlohmann::json> err;
};

// Files whose first bytes classify as video; only the tools read further.
inline std::string Matroska() {
  return std::string("\x1a\x45\xdf\xa3", 4) + std::string(300, '\0');
}
inline std::string Mp4() {
  return std::string(
             "\x00\x00\x00\x18"
             "ftypisom\x00\x00\x02\x00"
             "isomiso2",
             24) +
         std::string(300, '\0');
}

inline std::vector<nlohmann::json> parseLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not a JSON line: " << line;
    if (!j.is_discarded()) {
      lines.push_back(std::move(j));
    }
  }
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "unterminated line: " << text;
  return lines;
}

// Runs tarvex with --json after the command.
inline Run RunJSON(const std::string& command, std::vector<std::string> args,
                   const testing::RunOptions& options = {}) {
  args.insert(args.begin(), {command, "--json"});
  Run run;
  run.result = testing::RunTarvex(args, options);
  run.out = parseLines(run.result.out);
  run.err = parseLines(run.result.err);
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  return run;
}

inline testing::RunOptions inDir(const std::string& cwd) {
  testing::RunOptions options;
  options.cwd = cwd;
  return options;
}

inline std::string join(const testing::TempDir& dir, const std::string& relative) {
  return filesystem::path::Join(dir.Path(), relative);
}

// The field keys of a line besides level, msg and time.
inline std::vector<std::string> fieldKeys(const nlohmann::json& line) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : line.items()) {
    if (key != "level" && key != "msg" && key != "time") {
      keys.push_back(key);
    }
  }
  return keys;
}

}  // namespace tarvex::e2e
