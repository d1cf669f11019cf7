// The lock that guards renames where the system can neither rename without
// replacing nor link: taken only in a folder of this user's alone, never
// silently left out, never waited for without end.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/filesystem.hpp"
#include "filesystem/fs.hpp"
#include "filesystem/rename_lock_posix.hpp"
#include "support/lock_holder_posix.hpp"
#include "support/refusing_posix.hpp"
#include "support/tempdir.hpp"

namespace tarvex::filesystem::posix {
namespace {

using testing::TempDir;

constexpr faults::Refuse kLastResort{.noreplace_rename = true, .links = true};
// Copies go by a temporary name, published by the same rename.
constexpr faults::Refuse kLastResortCopy{
    .unnamed_files = true, .noreplace_rename = true, .links = true};

// Points the lock of this process at a folder of its own for the test, and
// back at its usual place afterwards.
class LockPlace {
 public:
  explicit LockPlace(std::string base, std::chrono::milliseconds wait = RenameLockPlace{}.wait) {
    SetRenameLockPlace({std::move(base), wait});
  }
  ~LockPlace() { SetRenameLockPlace({}); }
  LockPlace(const LockPlace&) = delete;
  LockPlace& operator=(const LockPlace&) = delete;
};

std::string contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos ? "" : "\"" + part + "\" not in \"" + text + "\"";
}

std::string uid() { return std::to_string(::geteuid()); }

// What stands where the lock's private folder (or its lock file) goes: the
// lock cannot be had, and a move or copy on the last-resort path fails with
// a line saying what it could not do and why, both files as they were.
TEST(RenameLockTest, AnythingButAPrivateFolderOfThisUserRefusesTheLastResortLoudly) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> make;  // in the base folder
    const char* why;                           // empty: the lock is taken
    bool root = false;                         // needs root to make
  };
  const std::string folder = "tarvex-" + uid();
  const Case cases[] = {
      {"nothing: made", [](const TempDir&) {}, ""},
      {"a private folder of this user",
       [&](const TempDir& d) { ASSERT_EQ(::mkdir(d.Join(folder).c_str(), 0700), 0); }, ""},
      {"a symbolic link to a private folder of this user",
       [&](const TempDir& d) {
         ASSERT_EQ(::mkdir(d.Join("mine").c_str(), 0700), 0);
         ASSERT_EQ(::symlink(d.Join("mine").c_str(), d.Join(folder).c_str()), 0);
       },
       "is not a private folder of this user: a symbolic link"},
      {"a dangling symbolic link",
       [&](const TempDir& d) {
         ASSERT_EQ(::symlink(d.Join("gone").c_str(), d.Join(folder).c_str()), 0);
       },
       "is not a private folder of this user: a symbolic link"},
      {"a pipe", [&](const TempDir& d) { ASSERT_EQ(::mkfifo(d.Join(folder).c_str(), 0600), 0); },
       "is not a private folder of this user: a pipe"},
      {"a file", [&](const TempDir& d) { d.WriteFile(folder, ""); },
       "is not a private folder of this user: a file"},
      {"a folder other users may write into",
       [&](const TempDir& d) {
         ASSERT_EQ(::mkdir(d.Join(folder).c_str(), 0700), 0);
         ASSERT_EQ(::chmod(d.Join(folder).c_str(), 0777), 0);
       },
       "is not a private folder of this user: open to other users (mode 0777)"},
      {"a folder of another user",
       [&](const TempDir& d) {
         ASSERT_EQ(::mkdir(d.Join(folder).c_str(), 0700), 0);
         ASSERT_EQ(::chown(d.Join(folder).c_str(), 65534, 65534), 0);
       },
       "is not a private folder of this user: owned by user 65534", true},
      {"a symbolic link as the lock file",
       [&](const TempDir& d) {
         ASSERT_EQ(::mkdir(d.Join(folder).c_str(), 0700), 0);
         d.WriteFile("target", "");
         ASSERT_EQ(::symlink(d.Join("target").c_str(), d.Join(folder + "/rename.lock").c_str()), 0);
       },
       "open " /* O_NOFOLLOW refuses it */},
      {"a pipe as the lock file",
       [&](const TempDir& d) {
         ASSERT_EQ(::mkdir(d.Join(folder).c_str(), 0700), 0);
         ASSERT_EQ(::mkfifo(d.Join(folder + "/rename.lock").c_str(), 0600), 0);
       },
       "rename.lock is not a private file of this user: a pipe"},
      {"a folder as the lock file",
       [&](const TempDir& d) {
         ASSERT_EQ(::mkdir(d.Join(folder).c_str(), 0700), 0);
         ASSERT_EQ(::mkdir(d.Join(folder + "/rename.lock").c_str(), 0700), 0);
       },
       "rename.lock"},
      {"a lock file other users may read",
       [&](const TempDir& d) {
         ASSERT_EQ(::mkdir(d.Join(folder).c_str(), 0700), 0);
         d.WriteFile(folder + "/rename.lock", "");
         ASSERT_EQ(::chmod(d.Join(folder + "/rename.lock").c_str(), 0644), 0);
       },
       "rename.lock is not a private file of this user: open to other users (mode 0644)"},
  };
  for (const Case& c : cases) {
    if (c.root && ::geteuid() != 0) {
      continue;  // giving a file to another user needs root
    }
    TempDir base;
    c.make(base);
    LockPlace place(base.Path());
    TempDir dir;
    dir.WriteFile("a", "file a");
    dir.WriteFile("c", "file c");
    auto fs = faults::NewRefusingFs(kLastResort);
    auto moved = fs->Rename(dir.Join("a"), dir.Join("b"));
    auto copied =
        Filesystem::New(faults::NewRefusingFs(kLastResortCopy))->Copy(dir.Join("c"), dir.Join("d"));
    if (c.why[0] == '\0') {
      EXPECT_TRUE(moved.has_value()) << c.name << ": " << moved.error().Message();
      EXPECT_TRUE(copied.has_value()) << c.name << ": " << copied.error().Message();
      EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"b", "c", "d"})) << c.name;
      struct stat st {};
      ASSERT_EQ(::lstat(RenameLockFolder(base.Path()).c_str(), &st), 0) << c.name;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
      EXPECT_EQ(st.st_mode & 0777, 0700U) << c.name;
      continue;
    }
    ASSERT_FALSE(moved.has_value()) << c.name;
    ASSERT_FALSE(copied.has_value()) << c.name;
    const std::string& m = moved.error().Message();
    const std::string& k = copied.error().Message();
    EXPECT_EQ(contains(m, "rename " + dir.Join("a") + " " + dir.Join("b") + ": not renamed: "), "")
        << c.name;
    EXPECT_EQ(contains(k, "copy to " + dir.Join("d") + ": not copied: "), "") << c.name;
    for (const std::string& text : {m, k}) {
      EXPECT_EQ(contains(text,
                         "the lock that guards renames where the file system can neither "
                         "rename without replacing nor link cannot be had: "),
                "")
          << c.name;
      EXPECT_EQ(contains(text, c.why), "") << c.name;
    }
    // Both files as they were; no temporary name left; nothing followed.
    EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"a", "c"})) << c.name;
    EXPECT_EQ(dir.ReadFile("a"), "file a") << c.name;
    EXPECT_FALSE(base.Exists("gone")) << c.name;
    EXPECT_FALSE(base.Exists("mine/rename.lock")) << c.name;
  }
}

// In a child process, with threads of its own as a run of tarvex has, moves
// (or copies) kFiles files onto kFiles contested names once go is closed;
// writes how many it moved to report, and ends the process, with 1 on any
// failure but a taken name.
constexpr int kFiles = 500;

[[noreturn]] void runRace(const TempDir& dir, int run, int go, int report, bool copy) {
  char c = 0;
  if (::read(go, &c, 1) < 0) {
    std::_Exit(2);
  }
  auto fs = faults::NewRefusingFs(copy ? kLastResortCopy : kLastResort);
  auto files = Filesystem::New(fs);
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = next.fetch_add(1); i < kFiles; i = next.fetch_add(1)) {
        const std::string from = dir.Join("f" + std::to_string(run) + "-" + std::to_string(i));
        const std::string to = dir.Join("t" + std::to_string(i));
        auto status = copy ? files->Copy(from, to) : fs->Rename(from, to);
        if (status) {
          done.fetch_add(1);
        } else if (!(status.error() == ErrExist)) {
          failed = true;
          (void)!::write(2, (status.error().Message() + "\n").data(),
                         status.error().Message().size() + 1);
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  const int n = done.load();
  if (::write(report, &n, sizeof n) != sizeof n) {
    std::_Exit(3);
  }
  std::_Exit(failed ? 1 : 0);
}

struct Raced {
  int lost = 0;       // files neither under their own name nor a new one
  int targets = 0;    // new names made
  int succeeded = 0;  // moves and copies reported done
  bool clean = true;  // every run ended with 0
};

// Two runs at once, each with files for the same kFiles new names; the
// second copies where copy is set. Counts what was lost.
Raced race(const std::function<void()>& inChildren, bool copy) {
  TempDir dir;
  for (int run = 0; run < 2; ++run) {
    for (int i = 0; i < kFiles; ++i) {
      dir.WriteFile("f" + std::to_string(run) + "-" + std::to_string(i),
                    "file " + std::to_string(run) + "-" + std::to_string(i));
    }
  }
  int go[2];
  int report[2];
  EXPECT_EQ(::pipe(go), 0);
  EXPECT_EQ(::pipe(report), 0);
  std::vector<pid_t> runs;
  for (int r = 0; r < 2; ++r) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      inChildren();
      ::close(go[1]);
      ::close(report[0]);
      runRace(dir, r, go[0], report[1], copy && r == 1);
    }
    runs.push_back(pid);
  }
  ::close(go[0]);
  ::close(report[1]);
  ::close(go[1]);  // go
  Raced raced;
  for (pid_t pid : runs) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    raced.clean = raced.clean && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  int n = 0;
  while (::read(report[0], &n, sizeof n) == sizeof n) {
    raced.succeeded += n;
  }
  ::close(report[0]);
  std::multiset<std::string> contents;
  for (const auto& name : dir.Tree()) {
    contents.insert(dir.ReadFile(name));
    raced.targets += name[0] == 't' ? 1 : 0;
  }
  for (int run = 0; run < 2; ++run) {
    for (int i = 0; i < kFiles; ++i) {
      if (contents.count("file " + std::to_string(run) + "-" + std::to_string(i)) == 0) {
        ++raced.lost;
      }
    }
  }
  // A file that a rename replaced, or a copy that another rename replaced,
  // shows as one success too many for the new names there are.
  raced.lost = std::max(raced.lost, raced.succeeded - raced.targets);
  return raced;
}

// Whatever another user put where the lock used to be (/tmp/tarvex-UID.lock),
// with or without a runtime folder in the environment, two runs at once
// lose no file.
TEST(RenameLockTest, TwoRunsAtOnceLoseNoFileWhateverStandsWhereTheOldLockWas) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;  // the old lock's path
    bool root = false;
  };
  const Case cases[] = {
      {"nothing", [](const std::string&) {}},
      {"a symbolic link",
       [](const std::string& p) { ASSERT_EQ(::symlink("/nonexistent", p.c_str()), 0); }},
      {"a pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }},
      {"another user's file",
       [](const std::string& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
         ASSERT_GE(fd, 0);
         ::close(fd);
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    if (c.root && ::geteuid() != 0) {
      continue;  // giving a file to another user needs root
    }
    for (bool runtime : {false, true}) {
      TempDir base;
      TempDir xdg;
      ASSERT_EQ(::chmod(base.Path().c_str(), 01777), 0);  // as /tmp
      c.make(base.Join("tarvex-" + uid() + ".lock"));
      LockPlace place(base.Path());
      const Raced raced = race(
          [&] {
            if (runtime) {
              ::setenv("XDG_RUNTIME_DIR", xdg.Path().c_str(), 1);
            } else {
              ::unsetenv("XDG_RUNTIME_DIR");
            }
          },
          false);
      const std::string what = std::string(c.name) + (runtime ? ", XDG_RUNTIME_DIR" : "");
      EXPECT_TRUE(raced.clean) << what;
      EXPECT_EQ(raced.lost, 0) << what;
      EXPECT_EQ(raced.targets, kFiles) << what;
      EXPECT_EQ(raced.succeeded, kFiles) << what;
    }
  }
}

// A run that copies and a run that moves onto the same names, with the lock
// in its usual place: no file lost, no copy replaced.
TEST(RenameLockTest, ACopyingAndAMovingRunAtOnceLoseNoFile) {
  const Raced raced = race([] {}, true);
  EXPECT_TRUE(raced.clean);
  EXPECT_EQ(raced.lost, 0);
  EXPECT_EQ(raced.targets, kFiles);
  EXPECT_EQ(raced.succeeded, kFiles);
}

// Another process holds the lock past the wait: each move and copy that
// needs it fails with a line naming the wait, nothing moved or copied; once
// it lets go, they go through.
TEST(RenameLockTest, ALockHeldElsewherePastTheWaitFailsTheFileInsteadOfHanging) {
  TempDir base;
  constexpr auto kWait = std::chrono::milliseconds(300);
  LockPlace place(base.Path(), kWait);
  TempDir dir;
  dir.WriteFile("c", "file c");
  auto fs = faults::NewRefusingFs(kLastResort);
  auto files = Filesystem::New(faults::NewRefusingFs(kLastResortCopy));
  // Made by a first move, which the lock lets through.
  dir.WriteFile("first", "");
  ASSERT_TRUE(fs->Rename(dir.Join("first"), dir.Join("first2")).has_value());

  testing::LockHeldElsewhere holder(RenameLockFile(base.Path()));
  ASSERT_TRUE(holder.Held());

  constexpr std::size_t kThreads = 4;
  std::vector<std::string> errors(2 * kThreads);
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t t = 0; t < kThreads; ++t) {
    dir.WriteFile("m" + std::to_string(t), "file m" + std::to_string(t));
    threads.emplace_back([&, t] {
      const std::string n = std::to_string(t);
      auto moved = fs->Rename(dir.Join("m" + n), dir.Join("new-m" + n));
      errors[2 * t] = moved ? "moved" : moved.error().Message();
      auto copied = files->Copy(dir.Join("c"), dir.Join("new-c" + n));
      errors[2 * t + 1] = copied ? "copied" : copied.error().Message();
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  const auto took = std::chrono::steady_clock::now() - start;
  for (const std::string& e : errors) {
    EXPECT_EQ(contains(e, "waited 300 ms for the lock that guards renames"), "");
  }
  for (std::size_t t = 0; t < kThreads; ++t) {
    const std::string n = std::to_string(t);
    EXPECT_EQ(contains(errors[2 * t], "rename " + dir.Join("m" + n) + " " + dir.Join("new-m" + n) +
                                          ": not renamed: waited"),
              "");
    EXPECT_EQ(contains(errors[2 * t + 1], "copy to " + dir.Join("new-c" + n) + ": not copied"), "");
  }
  // Each file waited at most its own wait: the threads' waits overlap.
  EXPECT_LT(took, 8 * kWait * static_cast<int>(kThreads));
  EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"c", "first2", "m0", "m1", "m2", "m3"}));

  EXPECT_TRUE(holder.Release());
  EXPECT_TRUE(fs->Rename(dir.Join("m0"), dir.Join("new-m0")).has_value());
  EXPECT_TRUE(files->Copy(dir.Join("c"), dir.Join("new-c0")).has_value());
}

}  // namespace
}  // namespace tarvex::filesystem::posix
