#pragma once

#include <gtest/gtest.h>

#include "detector/measure.hpp"

namespace tarvex::testing {

// Measures every prefix of bytes, the empty one and the whole file included;
// each gives a size or an error with a text. Stops at the first fault.
inline void SweepPrefixes(const std::vector<std::uint8_t>& bytes) {
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    Measured m = Measure(
        std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)));
    if (m.ok) {
      ASSERT_GE(m.width, 0) << "cut at " << n;
      ASSERT_GE(m.height, 0) << "cut at " << n;
    } else {
      ASSERT_FALSE(m.error.empty()) << "cut at " << n;
    }
  }
}

}  // namespace tarvex::testing
