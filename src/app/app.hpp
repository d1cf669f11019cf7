#pragma once

#include <memory>
#include <string>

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

 private:
  App() = default;
  struct Impl;
  std::shared_ptr<Impl> impl_;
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
