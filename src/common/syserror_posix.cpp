/*
 * Turns an errno value into its generic-category message passed through LowerFirst, or into
 * "errno" and the number when that message is empty.
 */
#include <string>
#include <system_error>
#include <utility>

#include "common/syserror.hpp"

namespace tarvex {

std::string SystemMessage(std::int64_t code) {
  std::string text = std::generic_category().message(static_cast<int>(code));
  if (text.empty()) {
    return "errno " + std::to_string(code);
  }
  return LowerFirst(std::move(text));
}

}  // namespace tarvex
