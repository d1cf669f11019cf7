#include "filesystem/errors.hpp"

#include "common/descriptors.hpp"
#include "common/syserror.hpp"

namespace tarvex::filesystem {

Error SystemError(std::string_view op, std::string_view path, std::int64_t code) {
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += SystemMessage(code);
  if (noDescriptors(code)) {
    // The same text; callers tell it by ErrNoDescriptors and may try again
    // once a descriptor is free.
    return Error::New(std::move(text), ErrNoDescriptors);
  }
  return Error::New(std::move(text));
}

}  // namespace tarvex::filesystem
