// What a run costs when another process holds the lock that guards renames
// and never lets go (a run stopped part way, here a process stopped by
// SIGSTOP): moves of N images on a file system that can neither rename
// without replacing nor link, with the usual 5 s wait. Prints the wall time,
// the error lines and how many files stayed as they were. POSIX only.
//
//   build/rename_lock [files (default 20)] [wait in ms (default 5000)]

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.hpp"
#include "e2e/run_helpers.hpp"
#include "filesystem/file_lock.hpp"
#include "filesystem/rename_lock_posix.hpp"
#include "support/capture.hpp"
#include "support/refusing_posix.hpp"
#include "support/tempdir.hpp"

namespace {

namespace filesystem = tarvex::filesystem;

// A process that takes the lock and stops itself; -1 when it failed.
pid_t holdAndStop(const std::string& lockFile) {
  int held[2];
  if (::pipe(held) != 0) {
    return -1;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(lockFile.c_str(), O_RDWR);
    if (fd < 0 || filesystem::file_lock::TryLock(fd) != 0 || ::write(held[1], "h", 1) != 1) {
      std::_Exit(2);
    }
    ::raise(SIGSTOP);
    std::_Exit(0);
  }
  ::close(held[1]);
  char c = 0;
  const bool ok = pid > 0 && ::read(held[0], &c, 1) == 1;
  ::close(held[0]);
  return ok ? pid : -1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvex;  // NOLINT
  namespace testing = tarvex::testing;
  const int files = argc > 1 ? std::atoi(argv[1]) : 20;
  const int waitMs = argc > 2 ? std::atoi(argv[2]) : 5000;
  testing::TempDir base;
  filesystem::posix::SetRenameLockPlace({base.Path(), std::chrono::milliseconds(waitMs)});
  auto os = filesystem::faults::NewRefusingFs(
      {.unnamed_files = true, .noreplace_rename = true, .links = true});
  // The lock file is made by a first move, which the lock lets through.
  testing::TempDir first;
  first.WriteFile("a", "");
  if (!os->Rename(first.Join("a"), first.Join("b"))) {
    std::fprintf(stderr, "the first move failed\n");
    return 1;
  }
  const pid_t holder = holdAndStop(filesystem::posix::RenameLockFile(base.Path()));
  if (holder < 0) {
    std::fprintf(stderr, "no holder\n");
    return 1;
  }

  testing::TempDir dir;
  for (int i = 0; i < files; ++i) {
    dir.WriteFile("p" + std::to_string(i) + ".png", e2e::Png(4, 2));
  }
  auto options = options::New();
  options->Paths = {dir.Path()};
  options->Command = command::CommandMove;
  auto out = std::make_shared<testing::Capture>();
  auto err = std::make_shared<testing::Capture>();
  auto logger = logger::Logger::NewWithWriters(
      out, err, [](int) {}, err);
  auto fsys = filesystem::Filesystem::New(os);
  const auto start = std::chrono::steady_clock::now();
  app::New(options, fsys, detector::New(fsys, {}), logger)->Run();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  const std::string lines = err->Text();
  const auto errorLines = std::count(lines.begin(), lines.end(), '\n');
  int stayed = 0;
  for (int i = 0; i < files; ++i) {
    stayed += dir.Exists("p" + std::to_string(i) + ".png") ? 1 : 0;
  }
  std::printf(
      "%d moves, wait %d ms, lock held by a stopped process: %.2f s, %ld error lines, "
      "%d files as they were, %zu output lines\n",
      files, waitMs, took.count(), static_cast<long>(errorLines), stayed,
      static_cast<std::size_t>(std::count(out->Text().begin(), out->Text().end(), '\n')));
  return 0;
}
