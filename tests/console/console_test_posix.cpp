/*
 * Checks what the console writers send to redirected POSIX descriptors, and that a failed write is
 * reported. The redirected class swaps a descriptor for a temporary file, restore puts the
 * original back, and contents reads the file by its path.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "console/console.hpp"

namespace tarvex::console {
namespace {

// Points fd at a new temporary file for the lifetime of the object.
class redirected {
 public:
  explicit redirected(int fd) : fd_(fd) {
    // mkstemp overwrites the X's in place, so the name needs a writable array.
    char name[] = "/tmp/tarvex-console-XXXXXX";
    const int file = mkstemp(name);
    path_ = name;
    saved_ = dup(fd_);
    dup2(file, fd_);
    // After dup2 the redirected descriptor keeps the file open by itself.
    close(file);
  }
  ~redirected() {
    restore();
    unlink(path_.c_str());
  }
  void restore() {
    if (saved_ >= 0) {
      dup2(saved_, fd_);
      close(saved_);
      // Marks the swap as undone, so the destructor's second call does nothing.
      saved_ = -1;
    }
  }
  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  int fd_;
  int saved_ = -1;
  std::string path_;
};

TEST(Console, RedirectedStreamsHoldTheBytesUnchanged) {
  const std::string line =
      "[T] \x1b[31mERROR\x1b[0m [\xc3\xa9t\xc3\xa9\xff] \x1b[31mpath\x1b[0m=x\n";
  struct Case {
    int fd;
    std::shared_ptr<Writer> (*make)();
  };
  for (const Case c : {Case{1, NewStdout}, Case{2, NewStderr}, Case{2, NewDirectStderr}}) {
    redirected r(c.fd);
    const Status written = c.make()->Write(line);
    const Status second = c.make()->Write("next\n");
    // The assertions come after this, so their failure output reaches the real stream.
    r.restore();
    ASSERT_TRUE(written.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(r.contents(), line + "next\n") << c.fd;
  }
}

TEST(Console, FailedWriteIsAnError) {
  // A closed descriptor makes every write fail.
  const int saved = dup(1);
  close(1);
  const Status written = NewStdout()->Write("lost\n");
  dup2(saved, 1);
  close(saved);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().Message(), "write /dev/stdout: bad file descriptor");
}

}  // namespace
}  // namespace tarvex::console
