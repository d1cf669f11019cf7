// Copies published whole, their permission bits and holes, files that are
// no regular files, and renames where the system neither renames without
// replacing nor links: POSIX only.

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "filesystem/filesystem.hpp"
#include "os/os.hpp"
#include "support/memfile.hpp"
#include "support/tempdir.hpp"

namespace tarvex::filesystem {
namespace {

using testing::TempDir;

// The roads a copy can take: an unnamed file linked into place, or a hidden
// temporary name renamed into place; each with the system's copy or with
// plain reads and writes.
struct Road {
  const char* name;
  Refuse refuse;
};
const Road kRoads[] = {
    {"unnamed file", {}},
    {"temporary name", {.unnamed_files = true}},
    {"temporary name, plain reads", {.unnamed_files = true, .copy_range = true}},
    {"temporary name, no renameat2", {.unnamed_files = true, .noreplace_rename = true}},
    {"temporary name, neither renameat2 nor link",
     {.unnamed_files = true, .noreplace_rename = true, .links = true}},
    {"unnamed file, plain reads", {.copy_range = true}},
};

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(CopyPosixTest, EveryRoadCopiesTheBytesAndLeavesNothingElse) {
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  }
  for (const Road& road : kRoads) {
    TempDir dir;
    dir.WriteFile("src", bytes);
    dir.WriteFile("empty", "");
    auto fsys = Filesystem::New(NewOsFs(road.refuse));
    ASSERT_TRUE(fsys->Copy(dir.Join("src"), dir.Join("dst")).has_value()) << road.name;
    ASSERT_TRUE(fsys->Copy(dir.Join("empty"), dir.Join("empty2")).has_value()) << road.name;
    EXPECT_EQ(dir.ReadFile("dst"), bytes) << road.name;
    EXPECT_EQ(dir.ReadFile("empty2"), "") << road.name;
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
    mode_t want;
  };
  const Case cases[] = {
      {0600, 022, 0600}, {0644, 022, 0644}, {0755, 022, 0755}, {0640, 027, 0640},
      {0644, 077, 0600}, {0444, 022, 0444}, {0700, 0, 0700},   {04755, 022, 0755},
  };
  for (const Road& road : kRoads) {
    TempDir dir;
    auto fsys = Filesystem::New(NewOsFs(road.refuse));
    int n = 0;
    for (const Case& c : cases) {
      const std::string src = dir.Join("src" + std::to_string(n));
      const std::string dst = dir.Join("dst" + std::to_string(n));
      ++n;
      dir.WriteFile("src" + std::to_string(n - 1), "private");
      ASSERT_EQ(::chmod(src.c_str(), c.source), 0);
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
      int fd = ::open(src.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
      ASSERT_EQ(::pwrite(fd, "middle", 6, 8 << 20), 6);
      ASSERT_EQ(::ftruncate(fd, 16 << 20), 0);  // a hole up to the end
      ::close(fd);
    }
    struct stat in {};
    ASSERT_EQ(::stat(src.c_str(), &in), 0);
    if (in.st_blocks * 512 >= in.st_size) {
      GTEST_SKIP() << "this file system keeps no holes";
    }
    auto fsys = Filesystem::New(NewOsFs(road.refuse));
    ASSERT_TRUE(fsys->Copy(src, dir.Join("copy")).has_value()) << road.name;
    struct stat out {};
    ASSERT_EQ(::stat(dir.Join("copy").c_str(), &out), 0);
    EXPECT_EQ(out.st_size, in.st_size) << road.name;
    EXPECT_LE(out.st_blocks, in.st_blocks + 256) << road.name;  // a few blocks of slack
    const std::string copy = dir.ReadFile("copy");
    ASSERT_EQ(copy.size(), static_cast<std::size_t>(16 << 20));
    EXPECT_EQ(copy.substr(0, 4), "head");
    EXPECT_EQ(copy.substr(8 << 20, 6), "middle");
    EXPECT_EQ(copy.find_first_not_of('\0', 4), static_cast<std::size_t>(8 << 20));
    EXPECT_EQ(copy.find_first_not_of('\0', (8 << 20) + 6), std::string::npos);
  }
}

// Fault injection over the operating system's files: the copy fails once
// its bytes are written (a full disk, a read error), or its name is taken
// by someone else while it is being written.
class FaultyFs : public Fs {
 public:
  enum class Fault { FillFails, NameTakenMeanwhile };
  FaultyFs(std::shared_ptr<Fs> inner, Fault fault) : inner_(std::move(inner)), fault_(fault) {}

  Result<std::unique_ptr<File>> Open(const std::string& path) override {
    return inner_->Open(path);
  }
  Result<std::unique_ptr<File>> OpenFile(const std::string& path, unsigned flags,
                                         unsigned perm) override {
    return inner_->OpenFile(path, flags, perm);
  }
  Result<FileInfo> Stat(const std::string& path) override { return inner_->Stat(path); }
  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override {
    return inner_->ReadDir(path);
  }
  Status Rename(const std::string& from, const std::string& to) override {
    return inner_->Rename(from, to);
  }
  Result<bool> SameFile(const std::string& a, const std::string& b) override {
    return inner_->SameFile(a, b);
  }
  Result<std::unique_ptr<NewFile>> StartCopy(File& source,
                                             const std::string& destination) override {
    auto inner = inner_->StartCopy(source, destination);
    if (!inner) {
      return inner;
    }
    return std::unique_ptr<NewFile>(
        std::make_unique<Faulty>(std::move(*inner), fault_, destination));
  }

 private:
  class Faulty : public NewFile {
   public:
    Faulty(std::unique_ptr<NewFile> inner, Fault fault, std::string destination)
        : inner_(std::move(inner)), fault_(fault), destination_(std::move(destination)) {}
    Status Fill() override {
      if (auto filled = inner_->Fill(); !filled) {
        return filled;
      }
      if (fault_ == Fault::FillFails) {
        return Fail("write " + destination_ + ": no space left on device");
      }
      int fd = ::open(destination_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      EXPECT_GE(fd, 0);
      EXPECT_EQ(::write(fd, "theirs", 6), 6);
      ::close(fd);
      return {};
    }
    Status Publish() override { return inner_->Publish(); }

   private:
    std::unique_ptr<NewFile> inner_;
    Fault fault_;
    std::string destination_;
  };

  std::shared_ptr<Fs> inner_;
  Fault fault_;
};

TEST(CopyPosixTest, AFailedCopyLeavesNoFileAndNoTemporary) {
  for (const Road& road : kRoads) {
    TempDir dir;
    dir.WriteFile("src", std::string(200000, 'x'));
    auto fsys = Filesystem::New(
        std::make_shared<FaultyFs>(NewOsFs(road.refuse), FaultyFs::Fault::FillFails));
    auto status = fsys->Copy(dir.Join("src"), dir.Join("dst"));
    ASSERT_FALSE(status.has_value()) << road.name;
    EXPECT_EQ(status.error().Message(), "write " + dir.Join("dst") + ": no space left on device");
    EXPECT_EQ(dir.Tree(), std::vector<std::string>{"src"}) << road.name;
  }
}

TEST(CopyPosixTest, ANameTakenDuringTheCopyIsNeverReplaced) {
  for (const Road& road : kRoads) {
    TempDir dir;
    dir.WriteFile("src", "ours");
    auto fsys = Filesystem::New(
        std::make_shared<FaultyFs>(NewOsFs(road.refuse), FaultyFs::Fault::NameTakenMeanwhile));
    auto status = fsys->Copy(dir.Join("src"), dir.Join("dst"));
    ASSERT_FALSE(status.has_value()) << road.name;
    EXPECT_TRUE(status.error() == ErrExist) << road.name << ": " << status.error().Message();
    EXPECT_EQ(dir.ReadFile("dst"), "theirs") << road.name;
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"dst", "src"})) << road.name;
  }
}

// A small file system that fills up: needs root; skipped where mounting is
// not allowed.
TEST(CopyPosixTest, ACopyIntoAFullFileSystemLeavesNothing) {
  TempDir dir;
  dir.MakeDir("full");
  const std::string mnt = dir.Join("full");
  if (::mount("tarvex-test", mnt.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  dir.WriteFile("big", std::string(1 << 20, 'b'));
  for (const Road& road : kRoads) {
    auto fsys = Filesystem::New(NewOsFs(road.refuse));
    auto status = fsys->Copy(dir.Join("big"), dir.Join("full/big"));
    ASSERT_FALSE(status.has_value()) << road.name;
    EXPECT_NE(status.error().Message().find("no space left on device"), std::string::npos)
        << road.name << ": " << status.error().Message();
    EXPECT_EQ(dir.Tree("full"), std::vector<std::string>{}) << road.name;
  }
  ::umount2(mnt.c_str(), MNT_DETACH);
}

TEST(CopyPosixTest, OnlyRegularFilesAreOpenedAndNothingWaits) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.Join("fifo").c_str(), 0600), 0);
  dir.MakeDir("folder");
  dir.WriteFile("plain", "bytes");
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
  EXPECT_EQ(*(*f)->Read(buf), 5U);
}

TEST(CopyPosixTest, RacingMovesWithoutNoReplaceRenameOrLinksLoseNoFile) {
  constexpr int kFiles = 300;
  constexpr int kTargets = 30;
  auto fs = NewOsFs({.noreplace_rename = true, .links = true});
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
        while (!go.load()) {
          std::this_thread::yield();
        }
        for (int i = next.fetch_add(1); i < kFiles; i = next.fetch_add(1)) {
          const std::string to = dir.Join("t" + std::to_string(i % kTargets));
          auto status = fs->Rename(dir.Join("f" + std::to_string(i)), to);
          if (status) {
            moved.fetch_add(1);
          } else {
            EXPECT_TRUE(status.error() == ErrExist) << status.error().Message();
          }
        }
      });
    }
    go.store(true);
    for (auto& t : threads) {
      t.join();
    }
    EXPECT_EQ(moved.load(), kTargets) << "round " << round;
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

// SIGTERM in the middle of a copy under a temporary name: the temporary is
// removed and the process ends by that signal.
TEST(CopyPosixDeathTest, SigtermRemovesTheTemporaryName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  dir.WriteFile("src", "bytes");
  const std::string src = dir.Join("src");
  const std::string dst = dir.Join("dst");
  EXPECT_EXIT(
      {
        os::PrepareSignals();
        auto fs = NewOsFs({.unnamed_files = true});
        auto in = fs->Open(src);
        if (!in) {
          std::_Exit(2);
        }
        auto out = fs->StartCopy(**in, dst);
        if (!out || !(*out)->Fill()) {
          std::_Exit(3);
        }
        if (dir.Tree().size() != 2) {
          std::_Exit(4);  // no temporary name to remove
        }
        ::kill(::getpid(), SIGTERM);
        for (;;) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(dir.Tree(), std::vector<std::string>{"src"});
}

}  // namespace
}  // namespace tarvex::filesystem
