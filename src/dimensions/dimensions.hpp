/*
 * Carries a width and height as one small value that has no setters; swapping the sides, as the
 * detector does for turned pictures, means building a new one.
 */
#pragma once

#include <cstdint>
#include <string>

namespace tarvex::dimensions {

// Width and height in pixels, fixed at creation.
class Dimensions {
 public:
  // Stores both numbers unchecked, so zero and negative sizes pass through.
  static Dimensions New(std::int64_t width, std::int64_t height) {
    return Dimensions(width, height);
  }

  [[nodiscard]] std::int64_t GetWidth() const { return width_; }
  [[nodiscard]] std::int64_t GetHeight() const { return height_; }
  [[nodiscard]] std::string GetWidthAsString() const { return std::to_string(width_); }
  [[nodiscard]] std::string GetHeightAsString() const { return std::to_string(height_); }

 private:
  Dimensions(std::int64_t width, std::int64_t height) : width_(width), height_(height) {}
  std::int64_t width_;
  std::int64_t height_;
};

// New is the package's constructor.
inline Dimensions New(std::int64_t width, std::int64_t height) {
  return Dimensions::New(width, height);
}

}  // namespace tarvex::dimensions
