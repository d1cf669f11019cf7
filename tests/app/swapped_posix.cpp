// A file swapped for a pipe between the listing and its task: the listing
// says "regular", the open handle shows a pipe. POSIX only.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "app/app.hpp"
#include "console/console.hpp"
#include "e2e/run_helpers.hpp"
#include "support/capture.hpp"
#include "support/tempdir.hpp"

namespace tarvex::app {
namespace {

using testing::Capture;

// The operating system's files under a listing that calls every entry a
// plain file, as it did before the entry was swapped.
class StaleListingFs : public filesystem::Fs {
 public:
  Result<std::unique_ptr<filesystem::File>> Open(const std::string& path) override {
    return os_->Open(path);
  }
  Result<filesystem::FileInfo> Stat(const std::string& path) override {
    auto info = os_->Stat(path);
    if (info) {
      info->is_regular = !info->is_dir;
    }
    return info;
  }
  Result<std::vector<filesystem::DirEntry>> ReadDir(const std::string& path) override {
    auto entries = os_->ReadDir(path);
    if (entries) {
      for (auto& e : *entries) {
        e.is_regular = !e.is_dir;
      }
    }
    return entries;
  }
  Status Rename(const std::string& from, const std::string& to) override {
    return os_->Rename(from, to);
  }
  Result<bool> SameFile(const std::string& a, const std::string& b) override {
    return os_->SameFile(a, b);
  }
  Result<std::unique_ptr<filesystem::NewFile>> StartCopy(const std::string& source,
                                                         const std::string& destination) override {
    return os_->StartCopy(source, destination);
  }

 private:
  std::shared_ptr<filesystem::Fs> os_ = filesystem::NewOsFs();
};

TEST(SwappedFileTest, APipeTheListingCalledAFileGivesNoLineAndNeverBlocks) {
  for (command::Command cmd : {command::CommandList, command::CommandMove, command::CommandCopy}) {
    testing::TempDir dir;
    dir.WriteFile("photo.png", e2e::Png(4, 4));  // the one file that gives a line
    ASSERT_EQ(::mkfifo(dir.Join("swapped.png").c_str(), 0600), 0);
    auto options = options::New();
    options->Paths = {dir.Path(), dir.Join("swapped.png")};
    options->Command = cmd;
    auto out = std::make_shared<Capture>();
    auto err = std::make_shared<Capture>();
    auto logger = logger::Logger::NewWithWriters(
        out, err, [](int) {}, err);
    logger->SetJSONFormatter();
    auto fsys = filesystem::Filesystem::New(std::make_shared<StaleListingFs>());
    auto app = New(options, fsys, detector::New(fsys, {}), logger);

    auto done = std::async(std::launch::async, [&app] { app->Run(); });
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the run blocks on the pipe";
      // A writer lets the blocked reader go.
      int fd = ::open(dir.Join("swapped.png").c_str(), O_WRONLY);
      done.wait();
      ::close(fd);
    }
    EXPECT_EQ(err->Text(), "") << command::GetLabel(cmd);
    const std::string lines = out->Text();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    EXPECT_NE(lines.find("photo.png"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("swapped"), std::string::npos) << lines;
    EXPECT_TRUE(dir.Exists("swapped.png"));
  }
}

}  // namespace
}  // namespace tarvex::app
