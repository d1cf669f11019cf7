#include "app/app.hpp"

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
  // A count set for a measurement is kept; otherwise the pool starts small
  // and grows while its workers stall.
  const std::size_t start = workers_ != 0 ? workers_ : DefaultWorkers();
  const std::size_t most = workers_ != 0 ? workers_ : MaxWorkers();
  pool_ = std::make_unique<Pool>(start, kQueueCapacity, most);
  processPaths();
  submitBatch();
  // Tasks may start tasks (videos), so the pool may still grow for them.
  pool_->Wait();
  pool_.reset();  // every task is done: the workers end
}

void App::startTask(std::string path, bool regular) {
  if (batch_.empty()) {
    batch_.reserve(kBatchFiles);
  }
  batch_.push_back(Task{std::move(path), regular});
  if (batch_.size() == kBatchFiles) {
    submitBatch();
  }
}

void App::submitBatch() {
  if (batch_.empty()) {
    return;
  }
  pool_->Submit([this, tasks = std::move(batch_)]() mutable { processBatch(tasks); });
  batch_.clear();
}

}  // namespace tarvex::app
