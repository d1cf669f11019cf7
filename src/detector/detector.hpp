#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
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
  static std::shared_ptr<Detector> New(std::shared_ptr<filesystem::Filesystem> filesystem,
                                       std::vector<std::string> binaries);

  // Classifies the file by its first 261 bytes and measures it.
  Result<dimensions::Dimensions> GetDimensions(const std::string& path);
  // The same over the file at path, already opened, whose first bytes (up
  // to 4 KiB) were read into head; without head they are read here.
  Result<dimensions::Dimensions> GetDimensionsOf(
      const std::string& path, filesystem::File& file,
      std::optional<std::span<const std::uint8_t>> head = std::nullopt);
  // Whether a file that starts with head is measured by a video tool, which
  // may take seconds, rather than from its header.
  [[nodiscard]] static bool NeedsTool(std::span<const std::uint8_t> head);

 private:
  Detector(std::shared_ptr<filesystem::Filesystem> filesystem, std::vector<std::string> binaries)
      : filesystem_(std::move(filesystem)), binaries_(std::move(binaries)) {}

  Result<dimensions::Dimensions> getImageDimensions(imageheader::Source& source);
  Result<dimensions::Dimensions> getVideoDimensions(const std::string& path);
  void detectBinary();
  Result<dimensions::Dimensions> getVideoDimensionsFFPROBE(const std::string& path);
  Result<dimensions::Dimensions> getVideoDimensionsMEDIAINFO(const std::string& path);
  Result<dimensions::Dimensions> getVideoDimensionsEXIFTOOL(const std::string& path);
  // Runs the chosen tool on one file within its deadline, once a run slot
  // is free.
  Result<std::string> runTool(const std::vector<std::string>& arguments);
  static std::ptrdiff_t toolRunLimit();

  std::shared_ptr<filesystem::Filesystem> filesystem_;
  std::vector<std::string> binaries_;
  std::string binary_;           // the chosen tool's name, empty when none
  std::string binaryPath_;       // its absolute path as the search found it
  bool binaryDetected_ = false;  // guarded by binaryMutex_
  std::mutex binaryMutex_;
  // At most this many tool runs at once, one per hardware thread: a run's
  // deadline is wall time, so runs crowding the processors would miss it.
  // Waiting for a slot happens before the deadline starts.
  std::counting_semaphore<4096> toolSlots_{toolRunLimit()};
};

inline std::shared_ptr<Detector> New(std::shared_ptr<filesystem::Filesystem> filesystem,
                                     std::vector<std::string> binaries) {
  return Detector::New(std::move(filesystem), std::move(binaries));
}

}  // namespace tarvex::detector
