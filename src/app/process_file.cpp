#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "command/command.hpp"
#include "common/per_thread.hpp"
#include "filesystem/path.hpp"
#include "imageheader/source.hpp"

namespace tarvex::app {

namespace {

// The heads of one worker's batch, kept for the thread's life.
using Head = std::array<std::uint8_t, imageheader::Source::kHeadSize>;

std::span<Head> batchHeads(std::size_t n) {
  struct Tag {};
  std::vector<Head>& heads = PerThread<std::vector<Head>, Tag>();
  if (heads.size() < n) {
    heads.resize(n);
  }
  return std::span(heads).first(n);
}

}  // namespace

void App::processBatch(std::vector<Task>& tasks) {
  filesystem::Fs& fs = filesystem_->GetFs();
  std::span<Head> heads = batchHeads(tasks.size());
  // The thread's own list, kept with its room from batch to batch.
  struct OpeningsTag {};
  auto& openings = PerThread<std::vector<filesystem::Opening>, OpeningsTag>();
  openings.clear();
  openings.reserve(tasks.size());
  for (Task& task : tasks) {
    // Only what is a regular file once links are followed is opened, so
    // that measuring never waits on a pipe or a device. A plain file seen as
    // such by the listing needs no second look.
    if (!task.regular) {
      if (auto info = fs.Stat(task.path); info && !info->is_regular) {
        continue;  // a directory through a link, a pipe, a socket, a device
      }
    }
    filesystem::Opening& o = openings.emplace_back();
    o.path = std::move(task.path);
    o.head = heads[openings.size() - 1];
  }
  fs.OpenMany(openings);

  for (filesystem::Opening& o : openings) {
    if (!o.file) {
      finishFile(std::move(o.path), std::unexpected(o.file.error()));
      continue;
    }
    std::optional<std::span<const std::uint8_t>> head;
    if (o.headLength && *o.headLength) {
      head = o.head.first(**o.headLength);
    }
    if (head && detector::Detector::NeedsTool(*head)) {
      o.file->reset();
      pool_->Spawn(
          [this, path = std::move(o.path)]() mutable { processFile(std::move(path), true); });
      continue;
    }
    auto dims = detector_->GetDimensionsOf(o.path, **o.file, head);
    o.file->reset();  // closed before a move or copy of it
    finishFile(std::move(o.path), std::move(dims));
  }
  openings.clear();
}

void App::processFile(std::string path, bool regular) {
  if (!regular) {
    if (auto info = filesystem_->GetFs().Stat(path); info && !info->is_regular) {
      return;
    }
  }
  auto dims = detector_->GetDimensions(path);
  finishFile(std::move(path), std::move(dims));
}

void App::finishFile(std::string path, Result<dimensions::Dimensions> dims) {
  // What the open handle shows to be no regular file (a file swapped for a
  // pipe after the listing) is passed over like a path seen as such.
  if (!dims && (dims.error().Is(detector::ErrUnsupportedFileType) ||
                dims.error().Is(filesystem::ErrNotRegular))) {
    return;
  }
  const command::Command cmd = options_->Command;
  std::optional<std::string> target;
  // The line's fields as far as the task got. Writing the line is the last
  // thing the task does, so the paths move into it.
  auto fields = [&] {
    logger::Fields f;
    f.reserve(5);  // all a line can carry, in one allocation
    // In the keys' order, each goes to the end.
    f.Set("command", command::GetLabel(cmd));
    if (dims) {
      f.Set("height", dims->GetHeight());
    }
    if (target) {
      f.Set("new_path", std::move(*target));
    }
    f.Set("path", std::move(path));
    if (dims) {
      f.Set("width", dims->GetWidth());
    }
    return f;
  };
  if (!dims) {
    GetLogger().ErrorWithFields(fields(), dims.error());
    return;
  }
  // A header or a tool may report a size of nothing (a TIFF without its size
  // tags, a tool printing 0 or -5); such a size never goes into a name.
  if (dims->GetWidth() <= 0 || dims->GetHeight() <= 0) {
    GetLogger().ErrorWithFields(fields(),
                                Error::New("invalid dimensions " + dims->GetWidthAsString() + "x" +
                                           dims->GetHeightAsString()));
    return;
  }

  std::string base = filesystem::path::Base(path);
  auto newPath = getNewPath(path, *dims);
  if (!newPath) {
    if (cmd == command::CommandList) {
      GetLogger().InfoWithFields(fields(), std::move(base));
    } else {
      GetLogger().ErrorWithFields(fields(), newPath.error());
    }
    return;
  }
  target = std::move(*newPath);

  if (cmd == command::CommandMove || cmd == command::CommandCopy) {
    filesystem::Fs& fs = filesystem_->GetFs();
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
        GetLogger().ErrorWithFields(fields(), status.error());
        return;
      }
    }
  }
  GetLogger().InfoWithFields(fields(), std::move(base));
}

}  // namespace tarvex::app
