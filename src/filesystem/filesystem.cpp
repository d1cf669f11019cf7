#include "filesystem/filesystem.hpp"

#include <algorithm>

#include "filesystem/path.hpp"

namespace tarvex::filesystem {

const Error ErrExist = Error::New("file already exists");
const Error ErrNotRegular = Error::New("not a regular file");
const Error ErrChangedDuringCopy = Error::New("file changed during copy");

Result<std::unique_ptr<NewFile>> Fs::StartCopy(const std::string&, const std::string& destination) {
  return Fail("copy " + destination + ": not supported");
}

void Fs::OpenMany(std::span<Opening> openings, Queue&) {
  for (Opening& o : openings) {
    o.file = Open(o.path);
    if (o.file) {
      o.headLength = (*o.file)->ReadAt(0, o.head);
    }
  }
}

Result<std::vector<DirEntry>> Afs::ReadDir(const std::string& path) const {
  auto entries = fs_->ReadDir(path);
  if (!entries) {
    return entries;
  }
  std::sort(entries->begin(), entries->end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

std::shared_ptr<Filesystem> Filesystem::New(std::shared_ptr<Fs> fs) {
  return std::shared_ptr<Filesystem>(new Filesystem(std::move(fs)));
}

// One pipeline for every platform: the new name checked, the copy started,
// filled, flushed and published. The copy is written where no name shows it
// and published whole by a step
// that never replaces a file: an existing file, the source itself included,
// is never written to (ErrExist), a source whose size changes meanwhile is
// not published (ErrChangedDuringCopy), and a failure at any point leaves
// neither the new name nor a temporary file behind.
Status Filesystem::Copy(const std::string& source, const std::string& destination) const {
  if (auto name = path::CheckNewName(destination); !name) {
    return name;
  }
  auto out = fs_->StartCopy(source, destination);
  if (!out) {
    return std::unexpected(out.error());
  }
  if (auto filled = (*out)->Fill(); !filled) {
    return filled;
  }
  if (auto flushed = (*out)->Flush(); !flushed) {
    return flushed;
  }
  return (*out)->Publish();
  // Leaving the scope removes an unpublished copy, then closes the source.
}

}  // namespace tarvex::filesystem
