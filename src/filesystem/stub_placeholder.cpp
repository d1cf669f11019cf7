// Placeholder until the file-system layer lands.
#include "filesystem/filesystem.hpp"

namespace tarvex::filesystem {

const Error ErrExist = Error::New("file already exists");

std::shared_ptr<Fs> NewOsFs() { return nullptr; }

std::shared_ptr<Filesystem> Filesystem::New(std::shared_ptr<Fs> fs) {
  return std::shared_ptr<Filesystem>(new Filesystem(std::move(fs)));
}

}  // namespace tarvex::filesystem
