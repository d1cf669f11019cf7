#include <cstdint>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "command/command.hpp"
#include "common/descriptors.hpp"
#include "filesystem/path.hpp"

namespace tarvex::app {

void App::processBatch(std::vector<Task>& tasks, Scratch& scratch) {
  Descriptors::Work work(descriptors_);
  filesystem::Fs& fs = filesystem_->GetFs();
  constexpr std::size_t kHead = detector::Detector::kHeadBytes;
  if (scratch.heads.size() < tasks.size() * kHead) {
    scratch.heads.resize(tasks.size() * kHead);
  }
  std::vector<filesystem::Opening>& openings = scratch.openings;
  openings.clear();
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
    o.head = std::span(scratch.heads).subspan((openings.size() - 1) * kHead, kHead);
  }

  // Files that found no descriptor free are opened again, fewer at a time,
  // once other work has given some back.
  std::span<filesystem::Opening> pending(openings);
  bool alone = false;
  while (!pending.empty()) {
    const std::uint64_t mark = descriptors_.Mark();
    fs.OpenMany(pending, scratch.queue);
    std::size_t left = 0;
    for (filesystem::Opening& o : pending) {
      if (!o.file && o.file.error().Is(ErrNoDescriptors)) {
        if (&pending[left] != &o) {
          std::swap(pending[left], o);
        }
        ++left;
        continue;
      }
      measureOpened(o, scratch);
    }
    if (left < pending.size()) {
      descriptors_.Released();
    }
    pending = pending.first(left);
    if (!pending.empty() && !descriptors_.Await(mark, alone)) {
      for (filesystem::Opening& o : pending) {
        finishFile(std::move(o.path), std::unexpected(o.file.error()));
      }
      break;
    }
    for (filesystem::Opening& o : pending) {
      o.headLength.reset();
    }
  }
  openings.clear();
}

void App::measureOpened(filesystem::Opening& o, Scratch& scratch) {
  if (!o.file) {
    finishFile(std::move(o.path), std::unexpected(o.file.error()));
    return;
  }
  if (!o.headLength) {
    // Read here where the batch made no read, so that a video is known as
    // such before anything else and never measured by this worker.
    o.headLength = (*o.file)->ReadAt(0, o.head);
  }
  std::optional<std::span<const std::uint8_t>> head;
  if (*o.headLength) {
    head = o.head.first(**o.headLength);
  }
  if (head && detector::Detector::NeedsTool(*head)) {
    o.file->reset();
    // Where the tool pool can start no thread (a process limit that leaves
    // none), it runs the task here, inside this batch's work; the tool run
    // is then no work of its own, or its wait for a process would count this
    // thread twice and wait for itself.
    const auto poster = std::this_thread::get_id();
    tools_->Post([this, poster, path = std::move(o.path)](Scratch&) mutable {
      processVideo(std::move(path), std::this_thread::get_id() == poster);
    });
    return;
  }
  auto dims = detector_->GetDimensionsOf(o.path, **o.file, head, &scratch.spare);
  // Closed before a move or copy of the file: at once, or (Linux) queued
  // with the batch's closes, which go to the kernel when its last file is
  // closed, by the end of the batch.
  o.file->reset();
  finishFile(std::move(o.path), std::move(dims));
}

void App::processVideo(std::string path, bool inBatch) {
  std::optional<Descriptors::Work> work;
  if (!inBatch) {
    work.emplace(descriptors_);
  }
  // A tool that could not be started for want of descriptors or processes
  // is started again once other work has given some back.
  auto dims = descriptors_.Retry([&] { return detector_->MeasureVideo(path); });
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
      // Neither ever replaces an existing file: a taken name is ErrExist. A
      // copy that found no descriptor free leaves nothing behind and is made
      // again once one is.
      Status status = descriptors_.Retry([&] {
        return cmd == command::CommandMove ? fs.Rename(path, *target)
                                           : filesystem_->Copy(path, *target);
      });
      if (!status) {
        GetLogger().ErrorWithFields(fields(), status.error());
        return;
      }
    }
  }
  GetLogger().InfoWithFields(fields(), std::move(base));
}

}  // namespace tarvex::app
