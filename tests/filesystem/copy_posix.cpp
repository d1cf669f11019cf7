// Copies published whole, their permission bits and holes, sources that
// change during their copy, files that are no regular files, and renames
// where the system neither renames without replacing nor links: POSIX only.

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

#include "filesystem/faulty_fs.hpp"
#include "filesystem/filesystem.hpp"
#include "os/os.hpp"
#include "support/memfile.hpp"
#include "support/refusing_posix.hpp"
#include "support/tempdir.hpp"

namespace tarvex::filesystem {
namespace {

using faults::FaultyFs;
using testing::TempDir;

// The roads a copy can take: an unnamed file linked into place, or a hidden
// temporary name renamed into place (also where an unnamed file was made but
// may not be linked); each with the system's copy or with plain reads and
// writes, with or without ftruncate.
struct Road {
  // Printed with failures, since the tests run the same checks for every road.
  const char* name;
  // What the file system under test is told to refuse; a flag left out keeps its default, and {}
  // asks for no refusal.
  faults::Refuse refuse;
};
// The tests that loop over this table expect the same result from every road, down to the error
// text where they compare it. A road added here is covered by all of them.
const Road kRoads[] = {
    {"unnamed file", {}},
    {"temporary name", {.unnamed_files = true}},
    {"temporary name, plain reads", {.unnamed_files = true, .copy_range = true}},
    {"temporary name, no renameat2", {.unnamed_files = true, .noreplace_rename = true}},
    {"temporary name, neither renameat2 nor link",
     {.unnamed_files = true, .noreplace_rename = true, .links = true}},
    {"unnamed file, plain reads", {.copy_range = true}},
    {"unnamed file that may not be linked", {.links = true}},
    {"unnamed file that may not be linked, no renameat2",
     {.noreplace_rename = true, .links = true}},
    {"unnamed file, no ftruncate", {.truncate = true}},
    {"temporary name, plain reads, no ftruncate",
     {.unnamed_files = true, .copy_range = true, .truncate = true}},
};

// The mask drops the file type but keeps the set-user-ID, set-group-ID and sticky bits, so a copy
// that wrongly kept 04000 would be noticed. After a failed stat the result is 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(CopyPosixTest, EveryRoadCopiesTheBytesAndLeavesNothingElse) {
  // The 17 extra bytes keep the size from being a multiple of any large block, so the copy has to
  // end on a short piece.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The first term alone repeats every 256 bytes; i / 4096 shifts each block of 4096 by one, so
    // neighbouring blocks differ: byte 0 is 0 and byte 4096 is 1.
    bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  }
  for (const Road& road : kRoads) {
    TempDir dir;
    dir.WriteFile("src", bytes);
    dir.WriteFile("empty", "");
    auto fsys = Filesystem::New(faults::NewRefusingFs(road.refuse));
    ASSERT_TRUE(fsys->Copy(dir.Join("src"), dir.Join("dst")).has_value()) << road.name;
    ASSERT_TRUE(fsys->Copy(dir.Join("empty"), dir.Join("empty2")).has_value()) << road.name;
    EXPECT_EQ(dir.ReadFile("dst"), bytes) << road.name;
    EXPECT_EQ(dir.ReadFile("empty2"), "") << road.name;
    // The name dst exists by now, so this copy must be refused. The listing is compared after it,
    // to cover what the refused attempt may leave as well as the two good copies.
    auto taken = fsys->Copy(dir.Join("empty"), dir.Join("dst"));
    ASSERT_FALSE(taken.has_value()) << road.name;
    EXPECT_TRUE(taken.error() == ErrExist) << road.name;
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"dst", "empty", "empty2", "src"})) << road.name;
  }
}

TEST(CopyPosixTest, ACopyGetsTheSourcePermissionBitsLessTheMask) {
  struct Case {
    mode_t source;
    mode_t mask;
    // The source's nine permission bits without those in the mask: 0644 under 077 gives 0600, and
    // 04755 under 022 gives 0755, without the set-user-ID bit.
    mode_t want;
  };
  const Case cases[] = {
      {0600, 022, 0600}, {0644, 022, 0644}, {0755, 022, 0755}, {0640, 027, 0640},
      {0644, 077, 0600}, {0444, 022, 0444}, {0700, 0, 0700},   {04755, 022, 0755},
  };
  for (const Road& road : kRoads) {
    TempDir dir;
    auto fsys = Filesystem::New(faults::NewRefusingFs(road.refuse));
    int n = 0;
    for (const Case& c : cases) {
      const std::string src = dir.Join("src" + std::to_string(n));
      const std::string dst = dir.Join("dst" + std::to_string(n));
      ++n;
      // The counter has already moved on, so n - 1 names the same file as src.
      dir.WriteFile("src" + std::to_string(n - 1), "private");
      // Set by chmod, which the process mask does not touch, so the source has exactly the bits of
      // the case.
      ASSERT_EQ(::chmod(src.c_str(), c.source), 0);
      // The mask belongs to the whole process. It is put back right after the copy and before the
      // assertion, so that a failed case does not leave it changed for later tests.
      const mode_t old = ::umask(c.mask);
      auto status = fsys->Copy(src, dst);
      ::umask(old);
      ASSERT_TRUE(status.has_value()) << road.name << ": " << status.error().Message();
      EXPECT_EQ(modeOf(dst), c.want)
          << road.name << std::oct << " source " << c.source << " mask " << c.mask;
    }
  }
}

TEST(CopyPosixTest, HolesStayHoles) {
  for (const Road& road : kRoads) {
    TempDir dir;
    const std::string src = dir.Join("sparse");
    {
      // The source has "head" at 0, "middle" at 8 MiB and its end at 16 MiB, with nothing written
      // between, so it has one hole inside and one at its end.
      int fd = ::open(src.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
      ASSERT_EQ(::pwrite(fd, "middle", 6, 8 << 20), 6);
      ASSERT_EQ(::ftruncate(fd, 16 << 20), 0);  // a hole up to the end
      ::close(fd);
    }
    struct stat in {};
    ASSERT_EQ(::stat(src.c_str(), &in), 0);
    // st_blocks counts units of 512 bytes. If they cover the whole size, the holes were filled on
    // writing and there is nothing to compare.
    if (in.st_blocks * 512 >= in.st_size) {
      GTEST_SKIP() << "this file system keeps no holes";
    }
    auto fsys = Filesystem::New(faults::NewRefusingFs(road.refuse));
    ASSERT_TRUE(fsys->Copy(src, dir.Join("copy")).has_value()) << road.name;
    struct stat out {};
    ASSERT_EQ(::stat(dir.Join("copy").c_str(), &out), 0);
    EXPECT_EQ(out.st_size, in.st_size) << road.name;
    // 256 blocks are 128 KiB, while filling either hole would add about 16384 blocks, so the slack
    // cannot hide a lost hole.
    EXPECT_LE(out.st_blocks, in.st_blocks + 256) << road.name;  // a few blocks of slack
    const std::string copy = dir.ReadFile("copy");
    // Must hold before the checks below, as substr throws when its start lies past the end of the
    // string.
    ASSERT_EQ(copy.size(), static_cast<std::size_t>(16 << 20));
    EXPECT_EQ(copy.substr(0, 4), "head");
    EXPECT_EQ(copy.substr(8 << 20, 6), "middle");
    // The first byte after "head" that is not zero must be the start of "middle", which shows that
    // the hole reads as zeros and that the data did not move.
    EXPECT_EQ(copy.find_first_not_of('\0', 4), static_cast<std::size_t>(8 << 20));
    EXPECT_EQ(copy.find_first_not_of('\0', (8 << 20) + 6), std::string::npos);
  }
}

TEST(CopyPosixTest, AFailedCopyLeavesNoFileAndNoTemporary) {
  for (const Road& road : kRoads) {
    TempDir dir;
    dir.WriteFile("src", std::string(200000, 'x'));
    const std::string dst = dir.Join("dst");
    // The hook makes the copy fail once its bytes are written, when there is something to clean
    // up. The text must come back unchanged, with no prefix for the step that failed.
    auto fsys = Filesystem::New(std::make_shared<FaultyFs>(
        faults::NewRefusingFs(road.refuse), FaultyFs::Faults{.after_fill = [&] {
          return Status(Fail("write " + dst + ": no space left on device"));
        }}));
    auto status = fsys->Copy(dir.Join("src"), dst);
    ASSERT_FALSE(status.has_value()) << road.name;
    EXPECT_EQ(status.error().Message(), "write " + dst + ": no space left on device");
    EXPECT_EQ(dir.Tree(), std::vector<std::string>{"src"}) << road.name;
  }
}

TEST(CopyPosixTest, ANameTakenDuringTheCopyIsNeverReplaced) {
  for (const Road& road : kRoads) {
    TempDir dir;
    dir.WriteFile("src", "ours");
    auto fsys = Filesystem::New(std::make_shared<FaultyFs>(faults::NewRefusingFs(road.refuse),
                                                           FaultyFs::Faults{.after_fill = [&] {
                                                             // Another file takes the name after the bytes are
                                                             // copied and before they are published. The hook
                                                             // reports success, so the copy goes on, and a check
                                                             // made only at its start would miss the new file.
                                                             dir.WriteFile("dst", "theirs");
                                                             return Status{};
                                                           }}));
    auto status = fsys->Copy(dir.Join("src"), dir.Join("dst"));
    ASSERT_FALSE(status.has_value()) << road.name;
    EXPECT_TRUE(status.error() == ErrExist) << road.name << ": " << status.error().Message();
    EXPECT_EQ(dir.ReadFile("dst"), "theirs") << road.name;
    // The loser's bytes must be gone too: neither a temporary name nor a second file may remain
    // beside the two.
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"dst", "src"})) << road.name;
  }
}

// The source changes after the copy started and before its bytes are read:
// the copy fails with ErrChangedDuringCopy and nothing is published, where it
// would hold the old size padded with zeros, or miss the new bytes.
TEST(CopyPosixTest, ASourceThatChangesSizeDuringItsCopyIsNotPublished) {
  struct Case {
    const char* name;
    bool sparse;  // the source ends in a hole
    // Changes the source by its path, as another program would, and not through the copy's own
    // handle.
    std::function<void(const std::string&)> change;
  };
  // The data is 3 MiB long, and a sparse source is extended to 16 MiB. Cutting that to 12 MiB
  // removes no written byte, so only the size tells of the change; growing adds 4 bytes at the
  // end.
  const Case cases[] = {
      {"shrinks within its data", false,
       [](const std::string& src) { ASSERT_EQ(::truncate(src.c_str(), 1 << 20), 0); }},
      {"shrinks to nothing", false,
       [](const std::string& src) { ASSERT_EQ(::truncate(src.c_str(), 0), 0); }},
      {"shrinks within its last hole", true,
       [](const std::string& src) { ASSERT_EQ(::truncate(src.c_str(), 12 << 20), 0); }},
      {"grows", false,
       [](const std::string& src) {
         int fd = ::open(src.c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, "more", 4), 4);
         ::close(fd);
       }},
  };
  for (const Road& road : kRoads) {
    for (const Case& c : cases) {
      TempDir dir;
      const std::string src = dir.Join("src");
      dir.WriteFile("src", std::string(3 << 20, 'd'));
      if (c.sparse) {
        // Truncating to a larger size extends the file without writing, which makes the hole from
        // 3 to 16 MiB.
        ASSERT_EQ(::truncate(src.c_str(), 16 << 20), 0);
      }
      auto fsys = Filesystem::New(
          std::make_shared<FaultyFs>(faults::NewRefusingFs(road.refuse),
                                     FaultyFs::Faults{.before_fill = [&] { c.change(src); }}));
      auto status = fsys->Copy(src, dir.Join("dst"));
      ASSERT_FALSE(status.has_value()) << road.name << ", " << c.name;
      EXPECT_TRUE(status.error() == ErrChangedDuringCopy)
          << road.name << ", " << c.name << ": " << status.error().Message();
      EXPECT_EQ(status.error().Message(), "file changed during copy");
      EXPECT_EQ(dir.Tree(), std::vector<std::string>{"src"}) << road.name << ", " << c.name;
    }
  }
}

// The new name itself cannot be made: the error names it as the open of the
// new path, never a temporary name or a link.
TEST(CopyPosixTest, AnOverlongNewNameFailsAsItsOpenAndLeavesNothing) {
  for (const Road& road : kRoads) {
    TempDir dir;
    dir.WriteFile("src", "bytes");
    // 300 bytes are more than the 255 that common file systems allow in one name, while the
    // directory itself is fine.
    const std::string dst = dir.Join(std::string(300, 'n'));
    auto status = Filesystem::New(faults::NewRefusingFs(road.refuse))->Copy(dir.Join("src"), dst);
    ASSERT_FALSE(status.has_value()) << road.name;
    // The whole text is compared, so a road that fails at a later step must still report the path
    // the caller gave.
    EXPECT_EQ(status.error().Message(), "open " + dst + ": file name too long") << road.name;
    EXPECT_EQ(dir.Tree(), std::vector<std::string>{"src"}) << road.name;
  }
}

// A small file system that fills up: needs root; skipped where mounting is
// not allowed.
TEST(CopyPosixTest, ACopyIntoAFullFileSystemLeavesNothing) {
  TempDir dir;
  dir.MakeDir("full");
  const std::string mnt = dir.Join("full");
  // The mount holds 256 KiB and the source 1 MiB, so each road runs out of space part way.
  if (::mount("tarvex-test", mnt.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  // The source lies beside the mount and not in it, so it takes none of the small space.
  dir.WriteFile("big", std::string(1 << 20, 'b'));
  for (const Road& road : kRoads) {
    auto fsys = Filesystem::New(faults::NewRefusingFs(road.refuse));
    auto status = fsys->Copy(dir.Join("big"), dir.Join("full/big"));
    ASSERT_FALSE(status.has_value()) << road.name;
    EXPECT_NE(status.error().Message().find("no space left on device"), std::string::npos)
        << road.name << ": " << status.error().Message();
    // All roads share the one mount, so a leftover would also take space from the next road.
    EXPECT_EQ(dir.Tree("full"), std::vector<std::string>{}) << road.name;
  }
  ::umount2(mnt.c_str(), MNT_DETACH);
}

TEST(CopyPosixTest, OnlyRegularFilesAreOpenedAndNothingWaits) {
  TempDir dir;
  // Opening a FIFO for reading normally blocks until a writer comes. None comes here, so an open
  // that waited would hang the test.
  ASSERT_EQ(::mkfifo(dir.Join("fifo").c_str(), 0600), 0);
  dir.MakeDir("folder");
  dir.WriteFile("plain", "bytes");
  // The link shows that the type checked is that of the target and not that of the name.
  ASSERT_EQ(::symlink(dir.Join("fifo").c_str(), dir.Join("fifo-link").c_str()), 0);
  auto fs = NewOsFs();
  for (const std::string& path : {dir.Join("fifo"), dir.Join("fifo-link"), dir.Join("folder"),
                                  std::string("/dev/null"), std::string("/dev/zero")}) {
    auto f = fs->Open(path);
    ASSERT_FALSE(f.has_value()) << path;
    EXPECT_TRUE(f.error() == ErrNotRegular) << path << ": " << f.error().Message();
  }
  // A regular file reads normally.
  auto f = fs->Open(dir.Join("plain"));
  ASSERT_TRUE(f.has_value());
  std::uint8_t buf[16] = {};
  // The buffer is larger than the file, so the read must report the 5 bytes there are and not fail
  // at the end of the file.
  EXPECT_EQ(*(*f)->ReadAt(0, buf), 5U);
}

TEST(CopyPosixTest, RacingMovesWithoutNoReplaceRenameOrLinksLoseNoFile) {
  constexpr int kFiles = 300;
  constexpr int kTargets = 30;
  // With both ways of naming without replacing refused, a plain rename would silently overwrite.
  // One object serves all the threads, so they race within it.
  auto fs = faults::NewRefusingFs({.noreplace_rename = true, .links = true});
  for (int round = 0; round < 10; ++round) {
    TempDir dir;
    for (int i = 0; i < kFiles; ++i) {
      dir.WriteFile("f" + std::to_string(i), "file " + std::to_string(i));
    }
    std::atomic<int> next{0};
    std::atomic<int> moved{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
      threads.emplace_back([&] {
        // The threads wait here until all have been started, so that the moves overlap instead of
        // running one after the other.
        while (!go.load()) {
          std::this_thread::yield();
        }
        // fetch_add gives each index to exactly one thread, so no two threads move the same
        // source.
        for (int i = next.fetch_add(1); i < kFiles; i = next.fetch_add(1)) {
          // Ten files compete for each name: f0, f30 and so on up to f270 all go to t0.
          const std::string to = dir.Join("t" + std::to_string(i % kTargets));
          auto status = fs->Rename(dir.Join("f" + std::to_string(i)), to);
          if (status) {
            moved.fetch_add(1);
          } else {
            // Losing the race is expected and must be reported as an existing name; any other
            // error fails the test.
            EXPECT_TRUE(status.error() == ErrExist) << status.error().Message();
          }
        }
      });
    }
    go.store(true);
    for (auto& t : threads) {
      t.join();
    }
    // One winner for each name. A higher count would mean that some move replaced an earlier
    // winner.
    EXPECT_EQ(moved.load(), kTargets) << "round " << round;
    // A multiset keeps duplicates, so a file present twice is noticed as well as one lost. The 30
    // winners and the 270 files left in place must make 300.
    std::multiset<std::string> contents;
    for (const auto& name : dir.Tree()) {
      contents.insert(dir.ReadFile(name));
    }
    ASSERT_EQ(contents.size(), static_cast<std::size_t>(kFiles)) << "round " << round;
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_EQ(contents.count("file " + std::to_string(i)), 1U) << i;
    }
  }
}

// Runs at once, as four processes, each with threads of its own, moving
// files onto the same names where neither a no-replace rename nor a link is
// available: the lock they share across processes keeps every file.
TEST(CopyPosixTest, RacingMovesOfFourRunsLoseNoFile) {
  constexpr int kProcesses = 4;
  constexpr int kFiles = 150;    // per process
  constexpr int kTargets = 150;  // file i of every process goes to target i
  for (int round = 0; round < 10; ++round) {
    TempDir dir;
    for (int p = 0; p < kProcesses; ++p) {
      for (int i = 0; i < kFiles; ++i) {
        dir.WriteFile("f" + std::to_string(p) + "-" + std::to_string(i),
                      "file " + std::to_string(p) + "-" + std::to_string(i));
      }
    }
    // The pipe is a starting signal and carries no byte: the children block in read until every
    // write end is closed, then get end of file together. Each child therefore closes its own
    // write end first.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(start[1]);
        char c = 0;
        // Returns when the parent lets all go.
        if (::read(start[0], &c, 1) < 0) {
          // Leaves without running destructors or the rest of the test program, which belong to
          // the parent.
          std::_Exit(2);
        }
        // Made after the fork, so the processes share no object and must keep out of each other's
        // way through the system.
        auto fs = faults::NewRefusingFs({.noreplace_rename = true, .links = true});
        std::atomic<int> next{0};
        // A failed expectation in a child would not reach the parent's results, so the child
        // reports by exit status: 0 for good, 1 for an unexpected error, 2 when the wait failed.
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
          threads.emplace_back([&] {
            for (int i = next.fetch_add(1); i < kFiles; i = next.fetch_add(1)) {
              auto status = fs->Rename(dir.Join("f" + std::to_string(p) + "-" + std::to_string(i)),
                                       dir.Join("t" + std::to_string(i % kTargets)));
              // Four files want each name, one from each process, so three of the moves must end
              // with ErrExist.
              if (!status && !(status.error() == ErrExist)) {
                failed = true;
              }
            }
          });
        }
        for (auto& t : threads) {
          t.join();
        }
        ::_exit(failed ? 1 : 0);
      }
      children.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);  // go
    // Every child must have ended before the directory is read, or moves could still be under way.
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    std::multiset<std::string> contents;
    int targets = 0;
    for (const auto& name : dir.Tree()) {
      contents.insert(dir.ReadFile(name));
      // The sources begin with f and the targets with t, so the first letter tells which files
      // were moved.
      targets += name[0] == 't' ? 1 : 0;
    }
    EXPECT_EQ(targets, kTargets) << "round " << round;
    // 150 targets and 450 files left under their old names make 600. A replaced file would lower
    // the number, and a leftover lock or temporary file would raise it.
    ASSERT_EQ(contents.size(), static_cast<std::size_t>(kProcesses * kFiles)) << "round " << round;
    for (int p = 0; p < kProcesses; ++p) {
      for (int i = 0; i < kFiles; ++i) {
        EXPECT_EQ(contents.count("file " + std::to_string(p) + "-" + std::to_string(i)), 1U);
      }
    }
  }
}

// SIGTERM in the middle of a copy under a temporary name: the temporary is
// removed and the process ends by that signal.
TEST(CopyPosixDeathTest, SigtermRemovesTheTemporaryName) {
  // This style starts the test program anew for the child instead of going on in a forked copy, so
  // threads of the parent do not matter.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  dir.WriteFile("src", "bytes");
  const std::string src = dir.Join("src");
  const std::string dst = dir.Join("dst");
  EXPECT_EXIT(
      {
        os::TakeEndingSignals();
        auto fs = faults::NewRefusingFs({.unnamed_files = true});
        auto out = fs->StartCopy(src, dst);
        if (!out || !(*out)->Fill()) {
          // An ordinary exit does not satisfy KilledBySignal, so a copy that could not start or
          // fill fails the test, and its status tells which step it was.
          std::_Exit(3);
        }
        if (dir.Tree().size() != 2) {
          std::_Exit(4);  // no temporary name to remove
        }
        ::kill(::getpid(), SIGTERM);
        for (;;) {
          // Waits for the signal to end the process. The copy stays in scope meanwhile, so its
          // destructor cannot be what removes the temporary name.
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(dir.Tree(), std::vector<std::string>{"src"});
}

}  // namespace
}  // namespace tarvex::filesystem
