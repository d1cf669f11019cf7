#pragma once

// Measuring bytes through a Detector over an in-memory file system.

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "detector/detector.hpp"
#include "filesystem/filesystem.hpp"
#include "support/memfile.hpp"

namespace tarvex::testing {

struct Measured {
  bool ok = false;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::string error;         // the error's text when !ok
  bool unsupported = false;  // the error is ErrUnsupportedFileType itself

  friend std::ostream& operator<<(std::ostream& os, const Measured& m) {
    if (m.ok) {
      return os << m.width << "x" << m.height;
    }
    return os << "error \"" << m.error << "\"";
  }
};

inline Measured ToMeasured(const Result<dimensions::Dimensions>& r) {
  if (r) {
    return {true, r->GetWidth(), r->GetHeight(), "", false};
  }
  return {false, 0, 0, r.error().Message(), r.error() == detector::ErrUnsupportedFileType};
}

// One detector over one in-memory file "/file".
class MemDetector {
 public:
  explicit MemDetector(std::vector<std::uint8_t> bytes) : fs_(std::make_shared<MemFs>()) {
    fs_->Add("/file", std::move(bytes));
    detector_ = detector::New(filesystem::Filesystem::New(fs_), {});
  }
  Measured Measure() { return ToMeasured(detector_->GetDimensions("/file")); }
  detector::Detector& Get() { return *detector_; }

 private:
  std::shared_ptr<MemFs> fs_;
  std::shared_ptr<detector::Detector> detector_;
};

inline Measured Measure(std::vector<std::uint8_t> bytes) {
  return MemDetector(std::move(bytes)).Measure();
}

}  // namespace tarvex::testing
