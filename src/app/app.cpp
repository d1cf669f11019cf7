#include "app/app.hpp"

namespace tarvex::app {

namespace {
// Tasks waiting for a worker; the walk blocks while this many are queued.
constexpr std::size_t kQueueCapacity = 1024;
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
  pool_->Wait();
  wg_.Wait();
  pool_.reset();  // every task is done: the workers end
}

void App::startTask(std::string path, bool regular) {
  wg_.Add(1);
  pool_->Submit([this, p = std::move(path), regular] { processFile(p, wg_, regular); });
}

}  // namespace tarvex::app
