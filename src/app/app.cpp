// Placeholder until the run lands: processes nothing.
#include "app/app.hpp"

namespace tarvex::app {

const Error ErrAlreadyContainsDimensions = Error::New("file name already contains dimensions");

struct App::Impl {};

std::shared_ptr<App> App::New(std::shared_ptr<const options::Options>,
                              std::shared_ptr<filesystem::Filesystem>,
                              std::shared_ptr<detector::Detector>,
                              std::shared_ptr<logger::Logger> logger) {
  std::shared_ptr<App> app(new App());
  app->SetLogger(std::move(logger));
  return app;
}

void App::Run() {}

Result<std::string> App::getNewPath(const std::string&, const dimensions::Dimensions&) const {
  return std::unexpected(ErrAlreadyContainsDimensions);
}

}  // namespace tarvex::app
