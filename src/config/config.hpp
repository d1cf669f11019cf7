#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace tarvex::config {

// The product configuration: built once at start-up, read-only afterwards.
struct Config {
  std::string Name = "tarvex";
  std::string Tagline =
      "A simple command-line utility that appends dimensions to image and video filenames";
  std::string Description =
      "A simple command-line utility that appends dimensions to image and video filenames. "
      "Available for Windows, macOS, and Linux. Completely free for personal and commercial use.";
  std::string Url = "https://tarvex.dev";
  std::string Support = "https://github.com/tarvex/tarvex/issues";
  std::string Email = "hello@tarvex.dev";
  std::string Author = "The tarvex developers";
  std::vector<std::string> Platforms;
  std::string Version;
};

// Applies a config.json document to the defaults and validates the result.
Result<std::shared_ptr<const Config>> New(std::string_view document);

// The config.json document built into the program.
std::string_view EmbeddedDocument();

// Whether "v" followed by version is a semantic version (MAJOR, MAJOR.MINOR or
// MAJOR.MINOR.PATCH, the last with optional pre-release and build parts).
bool isValidVersion(std::string_view version);

}  // namespace tarvex::config
