#include <utility>

#include "app/app.hpp"
#include "command/command.hpp"
#include "filesystem/path.hpp"

namespace tarvex::app {

namespace {

// Takes one off the wait group when the task ends, on every way out.
class DoneOnExit {
 public:
  explicit DoneOnExit(WaitGroup& wg) : wg_(wg) {}
  ~DoneOnExit() { wg_.Done(); }
  DoneOnExit(const DoneOnExit&) = delete;
  DoneOnExit& operator=(const DoneOnExit&) = delete;

 private:
  WaitGroup& wg_;
};

}  // namespace

void App::processFile(const std::string& path, WaitGroup& wg, bool regular) {
  DoneOnExit done(wg);
  const command::Command cmd = options_->Command;
  logger::Fields fields{{"command", command::GetLabel(cmd)}, {"path", path}};

  filesystem::Fs& fs = filesystem_->GetFs();
  // Only what is a regular file once links are followed is opened, so that
  // measuring never waits on a pipe or a device. A plain file seen as such
  // by the listing needs no second look.
  if (!regular) {
    if (auto info = fs.Stat(path); info && !info->is_regular) {
      return;  // a directory through a link, a pipe, a socket, a device
    }
  }

  auto dims = detector_->GetDimensions(path);
  if (!dims) {
    // What the open handle shows to be no regular file (a file swapped for
    // a pipe after the listing) is passed over like a path seen as such.
    if (!dims.error().Is(detector::ErrUnsupportedFileType) &&
        !dims.error().Is(filesystem::ErrNotRegular)) {
      GetLogger().ErrorWithFields(std::move(fields), dims.error());
    }
    return;
  }
  fields["width"] = dims->GetWidth();
  fields["height"] = dims->GetHeight();
  // A header or a tool may report a size of nothing (a TIFF without its size
  // tags, a tool printing 0 or -5); such a size never goes into a name.
  if (dims->GetWidth() <= 0 || dims->GetHeight() <= 0) {
    GetLogger().ErrorWithFields(std::move(fields),
                                Error::New("invalid dimensions " + dims->GetWidthAsString() + "x" +
                                           dims->GetHeightAsString()));
    return;
  }

  const std::string base = filesystem::path::Base(path);
  auto target = getNewPath(path, *dims);
  if (!target) {
    if (cmd == command::CommandList) {
      GetLogger().InfoWithFields(std::move(fields), base);
    } else {
      GetLogger().ErrorWithFields(std::move(fields), target.error());
    }
    return;
  }
  fields["new_path"] = *target;

  if (cmd == command::CommandMove || cmd == command::CommandCopy) {
    // A new path that names the file itself leaves the file as it is: the
    // template leads back to it, or (copy) names it in another letter case
    // on a file system that ignores case. A move to another letter case
    // renames the file, so that the line tells the truth.
    bool same = *target == path;
    if (!same && cmd == command::CommandCopy) {
      auto sameFile = fs.SameFile(path, *target);
      same = sameFile && *sameFile;
    }
    if (!same) {
      // Neither ever replaces an existing file: a taken name is ErrExist.
      Status status =
          cmd == command::CommandMove ? fs.Rename(path, *target) : filesystem_->Copy(path, *target);
      if (!status) {
        GetLogger().ErrorWithFields(std::move(fields), status.error());
        return;
      }
    }
  }
  GetLogger().InfoWithFields(std::move(fields), base);
}

}  // namespace tarvex::app
