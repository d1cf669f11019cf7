#include "app/app.hpp"
#include "filesystem/path.hpp"
#include "filesystem/temporary_names.hpp"

namespace tarvex::app {

namespace fp = filesystem::path;

void App::processPaths() {
  for (const std::string& entry : options_->Paths) {
    auto abs = fp::Abs(entry);
    if (!abs) {
      GetLogger().Error(abs.error());
      continue;
    }
    processPath(*abs);
  }
}

void App::processPath(const std::string& path) {
  auto info = filesystem_->GetFs().Stat(path);
  if (!info) {
    GetLogger().Error(info.error());
    return;
  }
  if (info->is_dir) {
    processDir(path);  // a directory given by path is always listed
  } else if (info->is_regular && !filesystem::IsTemporaryName(fp::Base(path))) {
    startTask(path, true);
  }
  // Devices, pipes and sockets are passed over without a line, and so are
  // the temporary files of copies in the making (of this run or another):
  // measured, they could be moved or copied away from under their copy.
}

void App::processDir(const std::string& path) {
  // A folder that finds no descriptor free is listed once one is.
  auto entries = [&] {
    Descriptors::Work work(descriptors_);
    return descriptors_.Retry([&] { return filesystem_->GetAfs().ReadDir(path); });
  }();
  if (!entries) {
    GetLogger().Error(entries.error());
    return;
  }
  for (const auto& entry : *entries) {
    std::string joined = fp::Join(path, entry.name);
    if (entry.is_dir) {
      if (options_->Recursive) {
        processDir(joined);
      }
      continue;
    }
    if (filesystem::IsTemporaryName(entry.name)) {
      continue;  // a copy in the making, as above
    }
    // Links are not followed here: the file task looks at what they name.
    startTask(std::move(joined), entry.is_regular);
  }
}

}  // namespace tarvex::app
