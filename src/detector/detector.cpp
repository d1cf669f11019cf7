#include "detector/detector.hpp"

#include <algorithm>
#include <array>

#include "detector/classify.hpp"
#include "exif/exif.hpp"
#include "imageheader/imageheader.hpp"

namespace tarvex::detector {

const Error ErrUnsupportedFileType = Error::New("unsupported file type");

std::shared_ptr<Detector> Detector::New(std::shared_ptr<filesystem::Filesystem> filesystem,
                                        std::vector<std::string> binaries,
                                        std::chrono::milliseconds toolDeadline) {
  return std::shared_ptr<Detector>(
      new Detector(std::move(filesystem), std::move(binaries), toolDeadline));
}

Result<dimensions::Dimensions> Detector::GetDimensions(const std::string& path) {
  auto opened = filesystem_->GetFs().Open(path);
  if (!opened) {
    return std::unexpected(opened.error());
  }
  // Closed when this function returns, whatever the outcome.
  std::unique_ptr<filesystem::File> file = std::move(*opened);
  return GetDimensionsOf(path, *file);
}

namespace {

// The first 261 bytes of head, zero past its end.
std::array<std::uint8_t, kHeadSize> classifiable(std::span<const std::uint8_t> head) {
  std::array<std::uint8_t, kHeadSize> bytes{};
  std::copy_n(head.begin(), std::min(head.size(), bytes.size()), bytes.begin());
  return bytes;
}

}  // namespace

bool Detector::NeedsTool(std::span<const std::uint8_t> head) {
  const auto bytes = classifiable(head);
  return !IsImage(Match(bytes)) && IsVideo(bytes);
}

Result<dimensions::Dimensions> Detector::GetDimensionsOf(
    const std::string& path, filesystem::File& file,
    std::optional<std::span<const std::uint8_t>> head, imageheader::SpareBlock* spare) {
  // One read of the file's first 4 KiB serves the classification, which
  // looks at its first 261 bytes, and then the image readers. A short or
  // failed read leaves the rest of those 261 bytes zero. The file was opened
  // by path as a regular file, so a short read means its end.
  imageheader::Source source(file, true, spare);
  if (head) {
    source.SetHead(*head);
  }
  std::array<std::uint8_t, kHeadSize> bytes{};
  if (auto read = source.Head()) {
    bytes = classifiable(*read);
  }

  Result<dimensions::Dimensions> size = Fail(ErrUnsupportedFileType);
  if (IsImage(Match(bytes))) {
    size = getImageDimensions(source);
  } else if (IsVideo(bytes)) {
    size = getVideoDimensions(path);
  }
  return size;
}

Result<dimensions::Dimensions> Detector::MeasureVideo(const std::string& path) {
  return getVideoDimensions(path);
}

namespace {

// EXIF orientations 5 to 8 turn the picture a quarter turn (transpose, 90
// degrees clockwise, transverse, 90 degrees counter-clockwise), so its width
// and height trade places. The value is a SHORT in the block's own byte order;
// looking at both bytes covers either order.
bool turnsQuarter(const exif::Tag& orientation) {
  if (orientation.raw.size() != 2) {
    return false;
  }
  auto quarter = [](std::uint8_t b) { return b >= 5 && b <= 8; };
  return quarter(orientation.raw[0]) || quarter(orientation.raw[1]);
}

}  // namespace

Result<dimensions::Dimensions> Detector::getImageDimensions(imageheader::Source& source) {
  auto header = imageheader::Read(source);
  if (!header) {
    return std::unexpected(header.error());
  }
  dimensions::Dimensions size = header->dimensions;
  if (header->format != "jpeg") {
    return size;
  }
  // From the start again, over the bytes already read.
  source.Seek(0);
  auto tags = exif::Decode(source);
  if (!tags) {
    return size;
  }
  auto orientation = tags->Get("Orientation");
  if (orientation && turnsQuarter(*orientation)) {
    return dimensions::New(size.GetHeight(), size.GetWidth());
  }
  return size;
}

}  // namespace tarvex::detector
