#include "filesystem/filesystem.hpp"

#include <algorithm>

namespace tarvex::filesystem {

const Error ErrExist = Error::New("file already exists");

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

// The destination is created exclusively: an existing file, the source
// itself included, is never written to (ErrExist).
Status Filesystem::Copy(const std::string& source, const std::string& destination) const {
  auto in = fs_->Open(source);
  if (!in) {
    return std::unexpected(in.error());
  }
  auto out = fs_->OpenFile(destination, WriteOnly | Create | Exclusive, 0666);
  if (!out) {
    return std::unexpected(out.error());
  }
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    auto n = (*in)->Read(buffer);
    if (!n) {
      return std::unexpected(n.error());
    }
    if (*n == 0) {
      break;
    }
    if (auto w = (*out)->Write(std::span<const std::uint8_t>(buffer.data(), *n)); !w) {
      return w;
    }
  }
  // Leaving the scope closes the destination, then the source.
  return {};
}

}  // namespace tarvex::filesystem
