/*
 * Implements the console writers for POSIX as loops over write on descriptors 1 and 2. Bytes go
 * out untranslated, so the direct standard-error writer can be an ordinary one. Each factory call
 * makes a new object, which does not close its descriptor when destroyed.
 */
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "common/syserror.hpp"
#include "console/console.hpp"

namespace tarvex::console {

namespace {

// Passes bytes unchanged to a file descriptor, retrying interrupted and
// partial writes until everything is out.
class fdWriter : public Writer {
 public:
  fdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  Status Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        return Fail("write " + name_ + ": " + SystemMessage(errno));
      }
      // A zero count would leave bytes unchanged and could repeat the loop forever, so it ends the
      // write with an error.
      if (n == 0) {
        return Fail("write " + name_ + ": no bytes written");
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

 private:
  int fd_;
  std::string name_;
};

}  // namespace

std::shared_ptr<Writer> NewStdout() { return std::make_shared<fdWriter>(1, "/dev/stdout"); }

std::shared_ptr<Writer> NewStderr() { return std::make_shared<fdWriter>(2, "/dev/stderr"); }

std::shared_ptr<Writer> NewDirectStderr() { return NewStderr(); }

}  // namespace tarvex::console
