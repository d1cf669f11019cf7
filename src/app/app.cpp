#include "app/app.hpp"

#include <algorithm>

#include "os/limits.hpp"

namespace tarvex::app {

namespace {
// Batches waiting for a worker; the walk blocks while this many are queued.
constexpr std::size_t kQueueCapacity = 64;
}  // namespace

std::shared_ptr<App> App::New(std::shared_ptr<const options::Options> options,
                              std::shared_ptr<filesystem::Filesystem> filesystem,
                              std::shared_ptr<detector::Detector> detector,
                              std::shared_ptr<logger::Logger> logger) {
  std::shared_ptr<App> app(new App());
  app->options_ = std::move(options);
  app->filesystem_ = std::move(filesystem);
  app->detector_ = std::move(detector);
  app->SetLogger(std::move(logger));
  return app;
}

void App::Run() {
  // A count set for a measurement is kept; otherwise the image pool starts
  // with one worker per hardware thread and grows while its workers wait.
  const std::size_t workers = workers_ != 0 ? workers_ : DefaultWorkers();
  const std::size_t slots = ToolSlots();
  const Shares shares = ShareDescriptors(os::OpenFileLimit(), workers, slots);
  batchFiles_ = shares.batchFiles;
  nextBatch_ = 1;
  // The tool pool's workers are its slots: Post never waits, and a video
  // waiting for a slot holds only its path.
  tools_ = std::make_unique<Pool>(slots, 1, slots);
  pool_ = std::make_unique<Pool>(workers, kQueueCapacity,
                                 workers_ != 0 ? workers_ : shares.mostWorkers);
  processPaths();
  submitBatch();
  // Batches hand videos to the tool pool, never the other way round.
  pool_->Wait();
  tools_->Wait();
  pool_.reset();  // every task is done: the workers end
  tools_.reset();
}

void App::startTask(std::string path, bool regular) {
  if (batch_.empty()) {
    batch_.reserve(nextBatch_);
  }
  batch_.push_back(Task{std::move(path), regular});
  if (batch_.size() >= nextBatch_) {
    submitBatch();
    nextBatch_ = std::min(nextBatch_ * 2, batchFiles_);
  }
}

void App::submitBatch() {
  if (batch_.empty()) {
    return;
  }
  pool_->Submit([this, tasks = std::move(batch_)](Scratch& scratch) mutable {
    processBatch(tasks, scratch);
  });
  batch_.clear();
}

}  // namespace tarvex::app
