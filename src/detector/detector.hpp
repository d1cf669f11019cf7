#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "dimensions/dimensions.hpp"
#include "filesystem/file.hpp"
#include "filesystem/filesystem.hpp"
#include "imageheader/source.hpp"

namespace tarvex::detector {

// "unsupported file type": the content is neither a measured image nor a
// video. Compared by identity.
extern const Error ErrUnsupportedFileType;

// The dimension detector of one run, shared by all file tasks.
class Detector {
 public:
  // Each run of a video tool ends within this deadline.
  static constexpr std::chrono::milliseconds kToolDeadline{5000};

  // toolDeadline: shorter in tests of what a deadline does.
  static std::shared_ptr<Detector> New(std::shared_ptr<filesystem::Filesystem> filesystem,
                                       std::vector<std::string> binaries,
                                       std::chrono::milliseconds toolDeadline = kToolDeadline);

  // How many of a file's first bytes the detector uses at once: a head
  // read this long serves the classification and most image headers.
  static constexpr std::size_t kHeadBytes = imageheader::Source::kHeadSize;

  // Classifies the file by its first 261 bytes and measures it.
  Result<dimensions::Dimensions> GetDimensions(const std::string& path);
  // The same over the file at path, already opened, whose first bytes (up
  // to kHeadBytes) were read into head; without head they are read here.
  // spare: a block the image readers may use for bytes past the head, kept
  // by the caller from file to file.
  Result<dimensions::Dimensions> GetDimensionsOf(
      const std::string& path, filesystem::File& file,
      std::optional<std::span<const std::uint8_t>> head = std::nullopt,
      imageheader::SpareBlock* spare = nullptr);
  // Whether a file that starts with head is measured by a video tool, which
  // may take seconds, rather than from its header.
  [[nodiscard]] static bool NeedsTool(std::span<const std::uint8_t> head);
  // Measures a file that NeedsTool showed to be a video, by the tool alone:
  // the file is not opened here. The tool runs within its deadline as soon
  // as this is called; how many run at once is the caller's to bound (one
  // per hardware thread gives each run its five seconds of wall time).
  Result<dimensions::Dimensions> MeasureVideo(const std::string& path);

 private:
  Detector(std::shared_ptr<filesystem::Filesystem> filesystem, std::vector<std::string> binaries,
           std::chrono::milliseconds toolDeadline)
      : filesystem_(std::move(filesystem)),
        binaries_(std::move(binaries)),
        toolDeadline_(toolDeadline) {}

  Result<dimensions::Dimensions> getImageDimensions(imageheader::Source& source);
  Result<dimensions::Dimensions> getVideoDimensions(const std::string& path);
  void detectBinary();
  Result<dimensions::Dimensions> getVideoDimensionsFFPROBE(const std::string& path);
  Result<dimensions::Dimensions> getVideoDimensionsMEDIAINFO(const std::string& path);
  Result<dimensions::Dimensions> getVideoDimensionsEXIFTOOL(const std::string& path);
  // Runs the chosen tool on one file within its deadline.
  Result<std::string> runTool(const std::vector<std::string>& arguments);

  std::shared_ptr<filesystem::Filesystem> filesystem_;
  std::vector<std::string> binaries_;
  std::chrono::milliseconds toolDeadline_;
  std::string binary_;           // the chosen tool's name, empty when none
  std::string binaryPath_;       // its absolute path as the search found it
  bool binaryDetected_ = false;  // guarded by binaryMutex_
  std::mutex binaryMutex_;
};

inline std::shared_ptr<Detector> New(
    std::shared_ptr<filesystem::Filesystem> filesystem, std::vector<std::string> binaries,
    std::chrono::milliseconds toolDeadline = Detector::kToolDeadline) {
  return Detector::New(std::move(filesystem), std::move(binaries), toolDeadline);
}

}  // namespace tarvex::detector
