// Placeholder until the detector lands.
#include "detector/detector.hpp"

namespace tarvex::detector {

const Error ErrUnsupportedFileType = Error::New("unsupported file type");

std::shared_ptr<Detector> Detector::New(std::shared_ptr<filesystem::Filesystem> filesystem,
                                        std::vector<std::string> binaries) {
  // The constructor is private, so std::make_shared could not reach it; this member can, and the
  // shared_ptr takes ownership at once.
  return std::shared_ptr<Detector>(new Detector(std::move(filesystem), std::move(binaries)));
}

}  // namespace tarvex::detector
