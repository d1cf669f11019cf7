#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "os/stdio_guard.hpp"

namespace tarvex::os {
namespace {

// What a child started with one standard descriptor closed finds after the
// guard, as its exit status: 0 when all is well, else the number of the
// first check that failed.
int childWithClosed(int fd) {
  ::close(fd);
  GuardStandardStreams();
  if (::fcntl(fd, F_GETFD) == -1) {
    return 1;  // still closed
  }
  char byte = 'x';
  const ssize_t n = fd == STDIN_FILENO ? ::read(fd, &byte, 1) : ::write(fd, &byte, 1);
  if (n != -1 || errno != EBADF) {
    return 2;  // does not fail as a closed descriptor does
  }
  const int opened = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (opened <= STDERR_FILENO) {
    return 3;  // a file took a standard descriptor's place
  }
  return 0;
}

TEST(StdioGuardTest, AClosedStandardDescriptorFailsAsBeforeAndIsNeverReused) {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::_exit(childWithClosed(fd));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "descriptor " << fd;
  }
}

TEST(StdioGuardTest, LeavesOpenDescriptorsAlone) {
  struct stat before[3]{};
  bool open[3] = {};
  for (int fd = 0; fd < 3; ++fd) {
    open[fd] = ::fstat(fd, &before[fd]) == 0;
  }
  GuardStandardStreams();
  for (int fd = 0; fd < 3; ++fd) {
    if (!open[fd]) {
      continue;  // the test itself was started without it
    }
    struct stat after {};
    ASSERT_EQ(::fstat(fd, &after), 0);
    EXPECT_EQ(after.st_ino, before[fd].st_ino) << fd;
    EXPECT_EQ(after.st_dev, before[fd].st_dev) << fd;
  }
}

}  // namespace
}  // namespace tarvex::os
