#include "filesystem/errors.hpp"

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
  return Error::New(std::move(text));
}

}  // namespace tarvex::filesystem
