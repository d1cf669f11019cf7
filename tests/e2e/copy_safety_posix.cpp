// Copies as a user meets them when things go wrong: a closed output pipe, a
// full file system, a run ended by a signal in the middle of a copy (made
// through the file layer, in a process prepared for signals as the program
// is); and the permission bits and holes of copies. POSIX only.

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "e2e/run_helpers.hpp"
#include "filesystem/faulty_fs.hpp"
#include "filesystem/filesystem.hpp"
#include "os/os.hpp"
#include "support/refusing_posix.hpp"

namespace tarvex::e2e {
namespace {

using testing::TempDir;

// A valid 4 by 4 PNG followed by size bytes of a pattern no file system
// stores as holes.
void writeBigPng(const std::string& path, std::size_t size) {
  const std::string head = Png(4, 4);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) {
    block[i] = static_cast<char>(1 + (i * 7) % 251);
  }
  for (std::size_t done = 0; done < size; done += block.size()) {
    const std::size_t n = std::min(block.size(), size - done);
    ASSERT_EQ(::write(fd, block.data(), n), static_cast<ssize_t>(n));
  }
  ::close(fd);
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(CopySafetyTest, CopyIntoAClosedPipeFinishesEveryCopyWhole) {
  TempDir dir;
  constexpr int kFiles = 400;
  for (int i = 0; i < kFiles; ++i) {
    dir.WriteFile("in/f" + std::to_string(i) + ".png",
                  Png(4, 4, static_cast<unsigned>(i)) + std::string(10000, static_cast<char>(i)));
  }
  // head leaves after the first line; the lines after it find the pipe
  // closed. The status is tarvex's own.
  auto result = testing::RunProgram(
      "/bin/bash", {"-c", "\"$0\" copy \"$1\" | head -1; exit \"${PIPESTATUS[0]}\"",
                    testing::SiblingProgram("tarvex"), dir.Join("in")});
  EXPECT_EQ(result.status, 0) << result.err.substr(0, 2000);
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
  // Every line that could not be written says so, and nothing else is said.
  ASSERT_FALSE(result.err.empty());
  std::istringstream err(result.err);
  for (std::string line; std::getline(err, line);) {
    EXPECT_EQ(line.rfind("Failed to write to log: ", 0), 0U) << line;
    EXPECT_NE(line.find("broken pipe"), std::string::npos) << line;
  }
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "in/f" + std::to_string(i);
    EXPECT_EQ(dir.ReadFile(name + "_4x4.png"), dir.ReadFile(name + ".png")) << name;
  }
  EXPECT_EQ(dir.Tree("in").size(), 2U * kFiles);
}

TEST(CopySafetyTest, ACopyHasTheSourcePermissionBitsLessTheMask) {
  struct Case {
    const char* mask;
    mode_t source;
    mode_t want;
  };
  const Case cases[] = {
      {"022", 0600, 0600}, {"022", 0644, 0644}, {"022", 0755, 0755},
      {"077", 0644, 0600}, {"027", 0664, 0640}, {"022", 0400, 0400},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.WriteFile("photo.png", Png(8, 6));
    ASSERT_EQ(::chmod(dir.Join("photo.png").c_str(), c.source), 0);
    auto result = testing::RunProgram(
        "/bin/sh", {"-c", std::string("umask ") + c.mask + " && exec \"$0\" copy --json \"$1\"",
                    testing::SiblingProgram("tarvex"), dir.Path()});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(modeOf(dir.Join("photo_8x6.png")), c.want)
        << std::oct << "source " << c.source << " mask " << c.mask;
  }
}

TEST(CopySafetyTest, ASparseFileStaysSparse) {
  TempDir dir;
  const std::string src = dir.Join("sparse.png");
  dir.WriteFile("sparse.png", Png(4, 4));
  ASSERT_EQ(::truncate(src.c_str(), off_t{256} << 20), 0);
  struct stat in {};
  ASSERT_EQ(::stat(src.c_str(), &in), 0);
  if (in.st_blocks * 512 >= in.st_size) {
    GTEST_SKIP() << "this file system keeps no holes";
  }
  auto run = RunJSON("copy", {dir.Path()});
  EXPECT_EQ(run.result.err, "");
  ASSERT_EQ(run.out.size(), 1U);
  struct stat out {};
  ASSERT_EQ(::stat(dir.Join("sparse_4x4.png").c_str(), &out), 0);
  EXPECT_EQ(out.st_size, in.st_size);
  EXPECT_LE(out.st_blocks, in.st_blocks + 64);
  const std::string head = Png(4, 4);
  std::string copied(head.size(), '\0');
  int fd = ::open(dir.Join("sparse_4x4.png").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::read(fd, copied.data(), copied.size()), static_cast<ssize_t>(copied.size()));
  ::close(fd);
  EXPECT_EQ(copied, head);
}

TEST(CopySafetyTest, ACopyIntoAFullFileSystemLeavesNothing) {
  TempDir dir;
  dir.MakeDir("full");
  const std::string mnt = dir.Join("full");
  if (::mount("tarvex-test", mnt.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  }
  dir.MakeDir("in");
  writeBigPng(dir.Join("in/big.png"), 1 << 20);
  auto run = RunJSON("copy", {"-t", "../full/{name}{extension}", dir.Join("in")});
  ::umount2(mnt.c_str(), MNT_DETACH);
  EXPECT_EQ(run.result.out, "");
  ASSERT_EQ(run.err.size(), 1U) << run.result.err;
  EXPECT_NE(run.err[0]["msg"].get<std::string>().find("no space left on device"), std::string::npos)
      << run.err[0]["msg"];
  EXPECT_EQ(run.err[0]["new_path"], dir.Join("full/big.png"));
  // Unmounted, the folder below shows what is left: nothing was, either.
  EXPECT_EQ(dir.Tree("full"), std::vector<std::string>{});
}

// Starts a copy of source to destination in a child process prepared as the
// program prepares itself for signals; the copy stops once its bytes are
// written and before it is published, the state a signal finds a copy in
// most of the time. Sends sig then, and gives the wait status and what the
// folder held at that moment. The fault comes through the file-system
// layer, so the signal always finds the copy in the middle.
struct Ended {
  int status = 0;
  std::vector<std::string> midway;  // the folder's names when the signal came
};

Ended copyAndEnd(const TempDir& dir, const filesystem::faults::Refuse& refuse, int sig) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    os::TakeEndingSignals();
    auto fsys = filesystem::Filesystem::New(std::make_shared<filesystem::faults::FaultyFs>(
        filesystem::faults::NewRefusingFs(refuse),
        filesystem::faults::FaultyFs::Faults{.after_fill = [&] {
          if (::write(ready[1], "r", 1) != 1) {
            std::_Exit(2);
          }
          for (;;) {
            ::pause();  // until the signal ends the process
          }
          return Status{};
        }}));
    (void)fsys->Copy(dir.Join("big.png"), dir.Join("big_4x4.png"));
    ::_exit(3);
  }
  EXPECT_GT(pid, 0);
  ::close(ready[1]);
  Ended ended;
  char c = 0;
  EXPECT_EQ(::read(ready[0], &c, 1), 1) << "the copy ended before its bytes were written";
  ::close(ready[0]);
  ended.midway = dir.Tree();
  ::kill(pid, sig);
  EXPECT_EQ(::waitpid(pid, &ended.status, 0), pid);
  return ended;
}

// Whether name is a temporary name of the copy to big_4x4.png.
bool isTemporary(const std::string& name) {
  return name.starts_with(".big_4x4.png.") && name.ends_with(".tarvex-tmp");
}

TEST(CopySafetyTest, ACopyEndedBySigkillOrSigtermLeavesNothingUnderTheNewName) {
  const filesystem::faults::Refuse roads[] = {{}, {.unnamed_files = true}};
  for (const auto& refuse : roads) {
    for (int sig : {SIGTERM, SIGKILL, SIGINT}) {
      TempDir dir;
      writeBigPng(dir.Join("big.png"), std::size_t{8} << 20);
      const Ended ended = copyAndEnd(dir, refuse, sig);
      EXPECT_TRUE(WIFSIGNALED(ended.status)) << sig << ": status " << ended.status;
      if (WIFSIGNALED(ended.status)) {
        EXPECT_EQ(WTERMSIG(ended.status), sig);
      }
      // Midway there is the source and, where the system has no unnamed
      // files, a temporary name; never the new name.
      const bool named =
          ended.midway.size() == 2 && isTemporary(ended.midway[0]) && ended.midway[1] == "big.png";
      EXPECT_TRUE(named || ended.midway == std::vector<std::string>{"big.png"})
          << "signal " << sig << ": " << ::testing::PrintToString(ended.midway);
      EXPECT_TRUE(named || !refuse.unnamed_files) << "signal " << sig;
      std::vector<std::string> left = dir.Tree();
      // SIGKILL leaves a temporary name where there was one; the other signals
      // remove it. Nothing is ever left under the new name.
      if (sig == SIGKILL && named) {
        EXPECT_EQ(left, ended.midway) << "signal " << sig;
      } else {
        EXPECT_EQ(left, std::vector<std::string>{"big.png"}) << "signal " << sig;
      }
    }
  }
}

}  // namespace
}  // namespace tarvex::e2e
