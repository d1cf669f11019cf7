#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/batch.hpp"
#include "filesystem/filesystem.hpp"
#include "support/refusing_posix.hpp"
#include "support/tempdir.hpp"

namespace tarvex::filesystem {
namespace {

using Head = std::array<std::uint8_t, 4096>;

// What one opening came to, in a form two runs can be compared by.
struct Outcome {
  std::string error;  // empty: opened
  bool notRegular = false;
  std::string head;  // the bytes read, or "read error: ..."
  bool operator==(const Outcome&) const = default;
};

// plain: one Open and one ReadAt after the other; else one OpenMany through
// queue.
std::vector<Outcome> openAll(const std::vector<std::string>& paths, bool plain, Queue& queue) {
  auto fs = NewOsFs();
  std::vector<Head> heads(paths.size());
  std::vector<Opening> openings(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    openings[i].path = paths[i];
    openings[i].head = heads[i];
  }
  if (plain) {
    for (Opening& o : openings) {
      o.file = fs->Open(o.path);
      if (o.file) {
        o.headLength = (*o.file)->ReadAt(0, o.head);
      }
    }
  } else {
    fs->OpenMany(openings, queue);
  }
  std::vector<Outcome> out;
  for (auto& o : openings) {
    Outcome r;
    if (!o.file) {
      r.error = o.file.error().Message();
      r.notRegular = o.file.error().Is(ErrNotRegular);
    } else {
      // A head the batch did not read is read as the readers would.
      auto n = o.headLength ? *o.headLength : (*o.file)->ReadAt(0, o.head);
      r.head = n ? std::string(o.head.begin(), o.head.begin() + static_cast<std::ptrdiff_t>(*n))
                 : "read error: " + n.error().Message();
    }
    out.push_back(r);
  }
  return out;
}

std::size_t openDescriptors() {
  std::size_t n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (d != nullptr && ::readdir(d) != nullptr) {
    ++n;
  }
  if (d != nullptr) {
    ::closedir(d);
  }
  return n;
}

// Whatever the batch does (io_uring or not), every file comes out as one
// Open and one read would give it, error texts included, and a pipe never
// holds it up, not even one whose writer keeps it open without writing.
TEST(OpenManyTest, SameOutcomesAsOpenAndRead) {
  ::alarm(30);  // a batch waiting on the pipe ends the test program
  testing::TempDir dir;
  dir.WriteFile("small", "GIF89a");
  dir.WriteFile("empty", "");
  dir.WriteFile("large", std::string(5000, 'x') + "tail");
  dir.MakeDir("folder");
  ASSERT_EQ(::mkfifo(dir.Join("pipe").c_str(), 0600), 0);
  const int writer = ::open(dir.Join("pipe").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::symlink(dir.Join("small").c_str(), dir.Join("link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Join("gone").c_str(), dir.Join("broken").c_str()), 0);
  std::vector<std::string> paths{dir.Join("small"),  dir.Join("empty"),  dir.Join("large"),
                                 dir.Join("folder"), dir.Join("pipe"),   dir.Join("link"),
                                 dir.Join("broken"), dir.Join("missing")};
  // More than one batch.
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(i);
    dir.WriteFile(name, name);
    paths.push_back(dir.Join(name));
  }

  Queue queue;
  auto batched = openAll(paths, false, queue);
  auto plain = openAll(paths, true, queue);
  ASSERT_EQ(batched.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(batched[i], plain[i])
        << paths[i] << ": " << batched[i].error << " / " << plain[i].error;
  }
  EXPECT_EQ(batched[0].head, "GIF89a");
  EXPECT_EQ(batched[1].head, "");
  EXPECT_EQ(batched[2].head, std::string(4096, 'x'));
  EXPECT_TRUE(batched[3].notRegular);
  EXPECT_TRUE(batched[4].notRegular);
  EXPECT_EQ(batched[5].head, "GIF89a");
  EXPECT_EQ(batched[7].error, "open " + dir.Join("missing") + ": no such file or directory");
  EXPECT_EQ(batched[47].head, "f39");
  ::close(writer);
  ::alarm(0);
}

// Files opened through a queue are closed when they are destroyed, batch
// after batch, and the queue's own descriptor goes with the queue. A batch
// of one file goes by the plain calls and sets no ring up.
TEST(OpenManyTest, LeavesNoDescriptorOpen) {
  testing::TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 70; ++i) {
    dir.WriteFile("f" + std::to_string(i), "x");
    paths.push_back(dir.Join("f" + std::to_string(i)));
  }
  const std::size_t before = openDescriptors();
  {
    Queue queue;
    ASSERT_EQ(openAll({paths[0]}, false, queue).back().head, "x");
    EXPECT_EQ(openDescriptors(), before);
    std::size_t during = 0;
    for (int round = 0; round < 3; ++round) {
      auto outcomes = openAll(paths, false, queue);
      ASSERT_EQ(outcomes.back().head, "x");
      during = round == 0 ? openDescriptors() : during;
      EXPECT_EQ(openDescriptors(), during);
    }
    EXPECT_LE(during, before + 1);  // at most the ring
  }
  EXPECT_EQ(openDescriptors(), before);
}

// A file closed on another thread than the one that owns its queue is
// closed there and then, not queued into a ring that thread does not own;
// and a queue that ends on another thread (a pool frees its workers'
// scratch after joining them) still makes the closes queued in it.
TEST(OpenManyTest, FilesAndQueuesEndedOnAnotherThreadLeaveNothingOpen) {
  testing::TempDir dir;
  dir.WriteFile("a", "a");
  dir.WriteFile("b", "b");
  const std::size_t before = openDescriptors();
  auto queue = std::make_unique<Queue>();
  auto fs = NewOsFs();
  std::vector<Head> heads(2);
  std::vector<Opening> openings(2);
  for (std::size_t i = 0; i < 2; ++i) {
    openings[i].path = dir.Join(i == 0 ? "a" : "b");
    openings[i].head = heads[i];
  }
  fs->OpenMany(openings, *queue);
  ASSERT_TRUE(openings[0].file && openings[1].file);
  const std::size_t open = openDescriptors();
  openings[0].file->reset();  // queued where there is a ring: not the batch's last
  std::thread([&] { openings[1].file->reset(); }).join();
  EXPECT_LE(openDescriptors(), open - 1);
  std::thread([&] { queue.reset(); }).join();
  EXPECT_EQ(openDescriptors(), before);
}

// A submission queue that fails while waiting for its opens or its reads,
// once or for good, with the requests already handed to the kernel or still
// queued: by the time the batch returns, every request has ended or will
// never start. No descriptor is left open once the caller has closed those
// it was given, and nothing is written into the heads after the return, not
// even when the queue ends.
TEST(OpenManyTest, FailedQueueLeavesNothingInFlight) {
  struct Case {
    const char* name;
    faults::WaitFault fault;
  };
  const Case cases[] = {
      {"opens, once, queued", {1, false, false}},
      {"opens, once, submitted", {1, true, false}},
      {"opens, always, queued", {99, false, false}},
      {"opens, always, submitted", {99, true, false}},
      {"reads, once, queued", {1, false, true}},
      {"reads, once, submitted", {1, true, true}},
      {"reads, always, queued", {99, false, true}},
      {"reads, always, submitted", {99, true, true}},
  };
  testing::TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "f" + std::to_string(i);
    dir.WriteFile(name, name);
    paths.push_back(dir.Join(name));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = openDescriptors();
    std::vector<Head> heads(paths.size());
    bool queued = true;
    {
      Queue queue(faults::FailingWaits(c.fault));
      std::vector<batch::Request> requests(paths.size());
      for (std::size_t i = 0; i < paths.size(); ++i) {
        requests[i] = batch::Request{.path = paths[i].c_str(), .head = heads[i]};
      }
      queued = batch::OpenAndRead(queue, requests);
      for (std::size_t i = 0; i < paths.size(); ++i) {
        const batch::Request& r = requests[i];
        if (r.headRead) {
          EXPECT_EQ(std::string(heads[i].begin(), heads[i].begin() + r.headLength),
                    "f" + std::to_string(i));
        }
        if (r.fd >= 0) {
          ::close(r.fd);
        }
      }
      for (Head& h : heads) {
        h.fill(0xab);
      }
      // The next batch of this queue, then the queue's end.
      std::vector<batch::Request> more(1);
      more[0] = batch::Request{.path = paths[0].c_str(), .head = {}};
      if (batch::OpenAndRead(queue, more) && more[0].fd >= 0) {
        ::close(more[0].fd);
      }
    }
    if (!queued) {
      GTEST_SKIP() << "no submission queue in this build or on this kernel";
    }
    for (const Head& h : heads) {
      EXPECT_EQ(std::count(h.begin(), h.end(), 0xab), static_cast<std::ptrdiff_t>(h.size()));
    }
    EXPECT_EQ(openDescriptors(), before);
  }
}

}  // namespace
}  // namespace tarvex::filesystem
