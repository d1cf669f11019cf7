#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/budget.hpp"
#include "app/pool.hpp"
#include "common/error.hpp"
#include "detector/detector.hpp"
#include "dimensions/dimensions.hpp"
#include "filesystem/filesystem.hpp"
#include "logger/logger.hpp"
#include "options/options.hpp"

namespace tarvex::app {

// The run: walks the paths of the options and processes every file met.
class App : public logger::HasLogger {
 public:
  static std::shared_ptr<App> New(std::shared_ptr<const options::Options> options,
                                  std::shared_ptr<filesystem::Filesystem> filesystem,
                                  std::shared_ptr<detector::Detector> detector,
                                  std::shared_ptr<logger::Logger> logger);

  // Walks all paths, then waits until every file task has finished.
  void Run();

  // The naming rule: the new path, or ErrAlreadyContainsDimensions.
  [[nodiscard]] Result<std::string> getNewPath(const std::string& path,
                                               const dimensions::Dimensions& dimensions) const;

  // A fixed number of image workers; 0 lets the pool start from the
  // machine's count and grow while its workers wait for a disk or a share
  // (see DefaultWorkers and kMostWorkers). For measurements.
  void SetWorkers(std::size_t workers) { workers_ = workers; }

 private:
  App() = default;

  // The walk, in the thread that called Run.
  void processPaths();
  void processPath(const std::string& path);
  void processDir(const std::string& path);
  // A file met by the walk. regular: the listing showed a plain file.
  struct Task {
    std::string path;
    bool regular = false;
  };
  // Adds the file to the batch being gathered; a full batch goes to the
  // image pool, which blocks while its queue is full.
  void startTask(std::string path, bool regular);
  void submitBatch();
  // Opens the batch's files and reads their heads together, then measures
  // each; a file that needs a video tool goes to the tool pool, so that
  // the files behind it are not held up.
  void processBatch(std::vector<Task>& tasks, Scratch& scratch);
  // One opened file of a batch: measured, or handed to the tool pool.
  void measureOpened(filesystem::Opening& opening, Scratch& scratch);
  // A file of a batch that needs a video tool, on a tool slot.
  // inBatch: run by the thread of the batch that found the video, inside
  // that batch's work.
  void processVideo(std::string path, bool inBatch);
  // What follows the measuring: the naming rule, the move or copy, the line.
  void finishFile(std::string path, Result<dimensions::Dimensions> dims);

  std::shared_ptr<const options::Options> options_;
  std::shared_ptr<filesystem::Filesystem> filesystem_;
  std::shared_ptr<detector::Detector> detector_;
  std::vector<Task> batch_;  // the walk's, not yet submitted
  std::size_t batchFiles_ = 1;
  // The next batch's size: the first batches are small and each doubles, up
  // to batchFiles_, so that the pool learns soon whether its workers wait (a
  // batch of 32 files on a share with plain calls takes a second).
  std::size_t nextBatch_ = 1;
  std::size_t workers_ = 0;
  Descriptors descriptors_;
  // During Run only: the image workers and the tool slots.
  std::unique_ptr<Pool> pool_;
  std::unique_ptr<Pool> tools_;
};

// "file name already contains dimensions". Compared by identity.
extern const Error ErrAlreadyContainsDimensions;

inline std::shared_ptr<App> New(std::shared_ptr<const options::Options> options,
                                std::shared_ptr<filesystem::Filesystem> filesystem,
                                std::shared_ptr<detector::Detector> detector,
                                std::shared_ptr<logger::Logger> logger) {
  return App::New(std::move(options), std::move(filesystem), std::move(detector),
                  std::move(logger));
}

}  // namespace tarvex::app
