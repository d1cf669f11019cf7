#include <cstring>

#include "filesystem/errors.hpp"

namespace tarvex::filesystem {

std::string SystemMessage(std::int64_t code) {
  char buffer[256] = {};
  // GNU strerror_r returns the text (maybe not in buffer); XSI fills buffer.
  auto result = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  std::string text;
  if constexpr (std::is_same_v<decltype(result), char*>) {
    text = result != nullptr ? result : "";
  } else {
    text = buffer;
  }
  if (text.empty()) {
    text = "errno " + std::to_string(code);
  }
  if (text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace tarvex::filesystem
