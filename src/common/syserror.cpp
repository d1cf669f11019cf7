/*
 * Lowers only a leading ASCII capital, whatever the locale; other text returns unchanged.
 */
#include "common/syserror.hpp"

namespace tarvex {

std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace tarvex
