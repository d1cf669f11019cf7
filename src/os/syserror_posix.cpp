/*
 * Turns an errno value into text for use after a prefix, or "errno N" when the library's text is
 * empty.
 */
#include <string>
#include <system_error>

#include "os/syserror.hpp"

namespace tarvex::os {

std::string SystemMessage(std::int64_t code) {
  std::string text = std::generic_category().message(static_cast<int>(code));
  if (text.empty()) {
    return "errno " + std::to_string(code);
  }
  // Only a leading ASCII capital changes: "Permission denied" becomes "permission denied".
  if (text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace tarvex::os
